#pragma once

// What a new lobby needs. The caller reads the values after an accepted exec and sends the
// request; the dialog itself only remembers the king-of-the-hill choice ("rodado/koth").

#include <QDialog>
#include <QList>
#include <QString>

#include "launcher/core/game_catalog.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

class CreateLobbyDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CreateLobbyDialog)

public:
    CreateLobbyDialog(const GameInfo& game, const QString& defaultName, bool kingOfTheHillAvailable,
                      QWidget* parent = nullptr);
    ~CreateLobbyDialog() override;

    QString name() const;
    QString modeId() const;
    QString password() const;
    // 1 when the rounds choice is hidden.
    int rounds() const;
    // True when the box is hidden.
    bool deathTraps() const;
    bool kingOfTheHill() const;

private:
    void updateForMode();
    void create();

    QLineEdit* m_name = nullptr;
    QComboBox* m_mode = nullptr;
    QLineEdit* m_password = nullptr;
    QComboBox* m_rounds = nullptr;
    QLabel* m_roundsLabel = nullptr;
    QCheckBox* m_deathTraps = nullptr;
    QCheckBox* m_koth = nullptr;
    QLabel* m_practiceNote = nullptr;
    QFormLayout* m_form = nullptr;
    QList<GameMode> m_modes;
};
