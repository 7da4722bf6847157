#pragma once

// The F3 report sender: notices the capture folders the runtimes write, packs the pictures, the
// frame description, the textures and the scrubbed log into one report and sends it to the
// server in parts, a few at a time.

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class GameProcess;
class ServerClient;

QByteArray encodeJpeg(const QImage& picture, int maximumWidth, int quality);

class ReportSender final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportSender)

public:
    // The match controller's four runtime slots, any of them null.
    using Runtimes = std::function<QList<GameProcess*>()>;

    // Intervals; tests shorten them.
    struct Timing {
        int pollMs = 2000;
        int sendMs = 100;
        int incompleteMs = 15000; // a capture without its last picture is sent after this
        int answerMs = 60000;     // a report without an answer this long after its last part ends
    };

    struct WaitingCapture {
        QString gameId;
        QString sessionDir;
        QString folder;
        qint64 firstSeen = 0;
    };

    ReportSender(ServerClient* server, Runtimes runtimes, QObject* parent = nullptr);
    ~ReportSender() override;

    void setTiming(const Timing& timing);
    // Finds new capture folders and starts a report (the poll timer's work).
    void send();
    // Builds and queues the report of one capture.
    void collect(const WaitingCapture& capture);
    bool reportInProgress() const { return !m_reportId.isEmpty(); }
    qsizetype queuedMessages() const { return m_queue.size(); }

signals:
    void logLine(const QString& text);

private:
    struct ReportFile {
        QString name;
        QByteArray bytes;
        bool compressed = false;
    };
    void sendTick();
    void onServerMessage(const QJsonObject& message);
    void onServerState();
    void endReport(const QString& text);
    void queueReport(const WaitingCapture& capture, const QList<ReportFile>& files);

    ServerClient* m_server;
    Runtimes m_runtimes;
    Timing m_timing;
    QTimer m_pollTimer;
    QTimer m_sendTimer;
    QTimer m_answerTimer;
    QSet<QString> m_seen;
    QList<WaitingCapture> m_waiting;
    QList<QJsonObject> m_queue;
    QString m_reportId;
    int m_fileCount = 0;
    qint64 m_totalBytes = 0;
};
