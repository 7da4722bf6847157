#pragma once

// A found match to accept (result 1), decline (0) or let run out (2), with its countdown.

#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QTimer>

class QBoxLayout;
class QLabel;
class QProgressBar;

class MatchFoundDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MatchFoundDialog)

public:
    MatchFoundDialog(const QJsonObject& found, const QString& gameTitle, const QString& modeName,
                     const QString& fighterName, const QString& rankLine,
                     QWidget* parent = nullptr);
    ~MatchFoundDialog() override;

    QString matchId() const { return m_matchId; }
    // The accept time in whole seconds (at least 1).
    qint64 acceptSeconds() const { return m_acceptSeconds; }

private:
    void addConnectionRow(QBoxLayout* column, const QJsonObject& found);
    void tick();

    QString m_matchId;
    QProgressBar* m_bar;
    QLabel* m_countdown;
    QTimer m_timer;
    qint64 m_expiresAt = 0;
    qint64 m_acceptSeconds = 15;
};
