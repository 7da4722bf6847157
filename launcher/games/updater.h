#pragma once

// The launcher's self-update: an offer from the server is downloaded to a ".part" file while its
// SHA-256 is computed, checked for size and hash (what came and, after a flush to the disk, what
// the file holds), unpacked by an archive tool into a stage
// folder, and its files replace the launcher's own one by one, every replaced file set aside
// and every step undone on failure. The new launcher is then started and this one closes.
// GUI thread only; the transfer, the read-back of the file (on a worker thread) and the unpack
// tool run asynchronously.

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// Added to a replaced file's name while it is set aside.
inline const QString kUpdateOldSuffix = QStringLiteral(".brux-old");

class Updater final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Updater)

public:
    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    // The offer when it names a newer version, a size up to 1 GiB, an https URL (plain http only
    // to this machine) and a lower-case SHA-256; else an empty object.
    static QJsonObject parseOffer(const QJsonValue& value);
    // Empty when this installation may replace its own files, else why it cannot.
    static QString canUpdate();
    // Deletes what an earlier update set aside and no process still holds.
    static void cleanupOldFiles();

    static QString updateDir();
    static QString stageDir();
    static QString oldFilesListPath();

    // Starts download, checks and unpacking of an offer that parseOffer accepted; ignored while
    // busy.
    void download(const QJsonObject& offer);
    // Replaces the files and starts the new launcher; only once the release is ready.
    void install();
    // Stops whatever runs and deletes the update folder, the downloaded release included.
    void cancel();

    bool isBusy() const { return m_busy; }
    bool isReady() const { return m_ready; }
    QString version() const;

    // The archive tools, tried in this order; tests replace them.
    struct Tool {
        QString name;
        QString program;
        QStringList listArguments;    // %1 the archive
        QStringList extractArguments; // %1 the archive, %2 the stage folder
    };
    static QList<Tool> defaultTools();
    void setTools(const QList<Tool>& tools) { m_tools = tools; }

signals:
    void progress(const QString& text, int percent);
    void readyToInstall();
    void failed(const QString& text);
    void installed(const QString& version, bool started);

private:
    void onReadyRead();
    void onRedirected(const QUrl& target);
    void consume(QNetworkReply* reply);
    void onDownloadProgress(qint64 bytes, qint64 total);
    void onDownloadFinished();
    void unpack();
    void startTool(bool listing);
    void onToolFinished(int exitCode, bool listing);
    bool releaseIsGood() const;
    // Flushes the download to the disk and closes it; false when any of it was not written.
    bool closeDurably();
    // After the worker read the closed download back: whether it holds the offer's size and
    // SHA-256 (`got` is the hash of what came).
    void onFileChecked(bool holds, const QString& got);
    // Ends a read-back that still runs; its result is dropped.
    void stopCheck();
    void fail(const QString& text);
    qint64 offerSize() const;

    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QPointer<QProcess> m_process;
    QPointer<QThread> m_check;
    std::shared_ptr<std::atomic<bool>> m_checkStop;
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    bool m_writeFailed = false;
    QJsonObject m_offer;
    bool m_busy = false;
    bool m_ready = false;
    QList<Tool> m_tools;
    int m_toolIndex = 0;
};
