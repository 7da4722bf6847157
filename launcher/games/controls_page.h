#pragma once

// The Controls page: the keyboard keys and controller buttons of every game, and the labels
// of the Xbox buttons.

#include <QList>
#include <QString>

#include <array>

#include "launcher/core/page.h"
#include "launcher/games/controls_file.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;

// The Xbox buttons in the order the page lists them.
const std::array<int, XBOX_BUTTONS>& xboxDisplayOrder();
// "Jump (D-pad up)": what the button does in the game, then its name; empty out of range.
QString xboxButtonLabel(int button, const QString& gameId);

// The keys and controller buttons of all three games, saved whole to the controls file after
// every change and read again whenever the page is shown.
class ControlsPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlsPage)

public:
    explicit ControlsPage(QWidget* parent = nullptr);
    ~ControlsPage() override;

    void setGameId(const QString& id) override;
    void refreshLabels();
    void refresh();
    void changeKey(int button, int slot);
    // The rule "a key does one thing", as changeKey applies a taken key; returns the status text.
    QString assignKey(int button, int slot, int code);
    QString removeKey(int button, int slot);
    void restoreDefaultKeys();
    void restoreDefaultButtons();
    void showStatus(const QString& text, bool warning);
    const ControlsConfig& config() const { return m_config; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildKeyboardGroup();
    QWidget* buildControllerGroup();
    // Writes the whole record; false (and the warning shown) when that failed.
    bool save();

    ControlsConfig m_config;
    QCheckBox* m_keyboard = nullptr;
    std::array<QLabel*, XBOX_BUTTONS> m_buttonLabels{};
    std::array<std::array<QPushButton*, MAX_KEYS_PER_BUTTON>, XBOX_BUTTONS> m_keyButtons{};
    QList<QComboBox*> m_padChoices;
    QLabel* m_padWarning = nullptr;
    QLabel* m_status = nullptr;
};
