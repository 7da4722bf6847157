// The launcher's server connection fed over a local socket: a server on 127.0.0.1 sends the
// input as it is (lines, partial lines, anything) and closes; the client reads it all through
// its framing and message handling until it is offline again.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <memory>

#include "launcher/rodado/server_client.h"

namespace {

constexpr int WAIT_MS = 2000;

QCoreApplication* g_app = nullptr;
QTcpServer* g_server = nullptr;

template <class Done>
bool spinUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > WAIT_MS) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_app = new QCoreApplication(*argc, *argv);
    g_server = new QTcpServer;
    return g_server->listen(QHostAddress::LocalHost) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto client = std::make_unique<ServerClient>();
    bool offline = false;
    QObject::connect(client.get(), &ServerClient::stateChanged,
                     [&](ServerClient::State state) { offline = state == ServerClient::Offline; });
    client->connectTo(QStringLiteral("tcp://127.0.0.1:%1").arg(g_server->serverPort()), QString());
    if (!spinUntil([] { return g_server->hasPendingConnections(); })) {
        return -1;
    }
    std::unique_ptr<QTcpSocket> peer(g_server->nextPendingConnection());
    peer->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    peer->disconnectFromHost();
    spinUntil([&] {
        return offline || client->state() == ServerClient::Offline ||
               (peer->state() == QAbstractSocket::UnconnectedState && offline);
    });
    client->disconnectFrom();
    client.reset();
    QCoreApplication::processEvents();
    return 0;
}
