#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include "launcher/core/page.h"

class GameProcess;
class LogView;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QThread;
class QWidget;

namespace xiso {
class Image;
}

// "1.50 MB": GB with two decimals, MB with one, KB whole.
QString formatSize(qint64 bytes);
// The field with stretch and its button, without margins.
QWidget* makeFieldRow(QWidget* field, QWidget* button);

// The player's disc image into the game's assets folder (read, checked, extracted on a worker
// thread), then one unlinked start that prepares the game code; and the game's status card.
// One game's work runs at a time; the page shows the selected game's status, progress and log,
// also while another game's work goes on.
class BuildPage final : public Page {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BuildPage)

public:
    struct WorkResult {
        bool ok = false;
        QString error;
        QString sha1;
        QByteArray xbe;
    };

    explicit BuildPage(QWidget* parent = nullptr);
    ~BuildPage() override;

    void setGameId(const QString& id) override;
    void extractImage(const QString& path);
    void startExtract();
    void launchFirstTime();
    void showStatus();
    bool isBusy() const { return m_phase != 0; }
    int phase() const { return m_phase; }

signals:
    void busyChanged(bool busy);
    // The first launch's game in words ("asking a question"); empty once it has ended.
    void firstLaunchStatus(const QString& words);

private:
    void onDiscRead(const std::shared_ptr<xiso::Image>& image,
                    const std::shared_ptr<WorkResult>& result);
    void onExtractFinished(const std::shared_ptr<WorkResult>& result);
    void onFirstLaunchExited(int exitCode, bool crashed);
    void launchFirstTimeOf(const QString& gameId);
    void showEvent(QShowEvent* event) override;
    void setBusy(bool busy);
    void runOnWorker(std::function<void()> job, std::function<void()> completion);
    void browseImage();
    void tickProgress();
    // A line in the log of the game the last work was begun for.
    void log(const QString& line);
    void stopWith(const QString& line, const QString& launcherLine);
    // What the page shows of one game besides its status card.
    struct GameView {
        LogView* log = nullptr;
        int progress = 0;
        QString format;
    };
    GameView& viewOf(const QString& gameId);
    void setProgress(int value, const QString& format);

    int m_phase = 0;
    QString m_workGameId; // set when a work begins, kept after it ends
    QThread* m_worker = nullptr;
    GameProcess* m_firstLaunch = nullptr;
    std::atomic<bool> m_cancel{false};
    std::atomic<qint64> m_bytesDone{0};
    std::atomic<int> m_filesDone{0};
    qint64 m_totalBytes = 0;
    int m_totalFiles = 0;
    QString m_imagePath;
    QString m_target;
    QTimer m_progressTimer;

    QLabel* m_title;
    QLabel* m_statusLines[3];
    QLineEdit* m_path;
    QPushButton* m_browse;
    QPushButton* m_extract;
    QPushButton* m_launch;
    QPushButton* m_cancelButton;
    QProgressBar* m_progress;
    QStackedWidget* m_logs;
    QHash<QString, GameView> m_views;
};
