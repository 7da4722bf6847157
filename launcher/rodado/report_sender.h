#pragma once

// The F3 report sender: packs what a runtime wrote for a report and sends it to the server. This
// version keeps the interface and sends nothing.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class GameProcess;
class ServerClient;

class ReportSender final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportSender)

public:
    // The match controller's four runtime slots, any of them null.
    using Runtimes = std::function<QList<GameProcess*>()>;

    ReportSender(ServerClient* server, Runtimes runtimes, QObject* parent = nullptr);
    ~ReportSender() override;

signals:
    void logLine(const QString& text);

private:
    ServerClient* m_server;
    Runtimes m_runtimes;
};
