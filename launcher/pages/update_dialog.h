#pragma once

// The offer of a newer launcher, and the self-update while it runs: the dialog only asks
// (updateNow, cancelRequested); the main window runs the updater and reports back through
// setProgress, showFailed and setDone. Not modal. GUI thread only.

#include <QDialog>
#include <QJsonObject>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

class UpdateDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateDialog)

public:
    // `manualReason` is empty when the launcher can update itself, else why it cannot; the
    // dialog then offers the release's web page instead.
    UpdateDialog(const QJsonObject& offer, bool required, const QString& manualReason,
                 QWidget* parent = nullptr);

    void setProgress(const QString& text, int percent);
    void showFailed(const QString& text);
    // The release is in place or waits for a last step; a running update can still be cancelled.
    void setDone(const QString& text);

    bool isBusy() const { return m_busy; }

    // Addresses the dialog hands to the browser: https and http only.
    static bool isOpenableLink(const QUrl& url);

signals:
    void updateNow();
    void cancelRequested();

private:
    void onPrimary();
    void onLater();
    void openPage(const QString& address);

    QJsonObject m_offer;
    QString m_manualReason;
    QLabel* m_info = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_later = nullptr;
    bool m_busy = false;
};
