#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>
#include <future>
#include <thread>

#include "launcher/core/settings.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"

namespace {

// The stand-in server on its own thread, so the benchmark thread's CPU time is the client's. A
// joined std::thread, not a QThread: QThread::wait() returns before the thread has run its
// thread-local destructors, among them the TLS library's that free the thread's random generators,
// and a process that exits meanwhile leaks them.
class ServerThread {
public:
    // Returns only after the thread has stored its three pointers and called listen(), so run()
    // and post() can be used at once. The wait also keeps the local promise alive while the thread
    // refers to it.
    explicit ServerThread(StandInServer::Transport transport) {
        std::promise<void> ready;
        m_thread = std::thread([this, transport, &ready] {
            {
                // Created on this thread so that they belong to it: calls queued to the context
                // then run here. The inner block destroys the server before the clean-up that
                // follows it.
                QEventLoop loop;
                QObject context;
                StandInServer server(transport);
                server.listen();
                m_loop = &loop;
                m_context = &context;
                m_server = &server;
                ready.set_value();
                loop.exec();
            }
            // The loop has ended, so objects handed to deleteLater() are freed by this call.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        ready.get_future().wait();
    }
    ~ServerThread() {
        QEventLoop* loop = m_loop;
        // The quit is queued like any other work, so closures posted earlier run before the loop
        // ends.
        QMetaObject::invokeMethod(
            m_context, [loop] { loop->quit(); }, Qt::QueuedConnection);
        m_thread.join();
    }
    // Blocks until the work is done, so the work may refer to the caller's locals. Calling it from
    // the server's own thread would deadlock.
    void run(const std::function<void()>& work) {
        QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
    }
    // Returns at once, so the work must hold what it needs by value.
    void post(std::function<void()> work) {
        QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
    }
    StandInServer* server() const { return m_server; }

private:
    std::thread m_thread;
    QEventLoop* m_loop = nullptr;
    QObject* m_context = nullptr;
    StandInServer* m_server = nullptr;
};

struct Connected {
    explicit Connected(StandInServer::Transport transport) : thread(transport) {
        QString address;
        QString pin;
        thread.run([&] {
            address = thread.server()->address();
            pin = thread.server()->fingerprint();
        });
        QObject::connect(&client, &ServerClient::message, &client,
                         [this](const QJsonObject&) { ++messages; });
        client.connectTo(address, pin);
        ok = waitUntil([&] { return client.state() == ServerClient::Rodado; }, 10000);
        thread.run([&] { peer = thread.server()->lastPeer(); });
    }
    // Declared before the client, so the client is destroyed while the server's thread still runs.
    ServerThread thread;
    ServerClient client;
    StandInPeer* peer = nullptr;
    qint64 messages = 0;
    bool ok = false;
};

// The launcher log goes to a folder of its own, removed at exit.
void openPrivateSettings() {
    static QTemporaryDir dir;
    settings::open(dir.filePath(QStringLiteral("brux-launcher.ini")));
}

// spectate_feed lines of about 12 KB: the biggest messages a watcher gets in bulk.
QByteArray feedLines(int count) {
    protocol::SpectateFeed feed;
    feed.match = QStringLiteral("m1");
    // Base64 turns 3 bytes into 4 characters, so 9000 bytes become 12000.
    feed.data = QString::fromLatin1(QByteArray(9000, '\x5a').toBase64());
    QByteArray line = QJsonDocument(protocol::toJson(feed)).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line.repeated(count);
}

void parseLines(benchmark::State& state, StandInServer::Transport transport) {
    ensureQtApplication();
    openPrivateSettings();
    Connected connected(transport);
    if (!connected.ok) {
        state.SkipWithError("no connection to the stand-in server");
        return;
    }
    constexpr int CHUNK_LINES = 200;
    const QByteArray chunk = feedLines(CHUNK_LINES);
    // Has to be a multiple of CHUNK_LINES, because whole chunks are sent; surplus lines would be
    // counted in the next iteration.
    const qint64 lines = state.range(0);
    for (auto _ : state) {
        const qint64 start = connected.messages;
        qint64 sentLines = 0;
        // Two chunks in flight keep the socket busy without buffering everything.
        while (connected.messages - start < lines) {
            // Sends at 0 and 200 lines, then stops at 400 unanswered. The first message counted
            // brings that to 399, and a third chunk goes out.
            while (sentLines < lines &&
                   sentLines - (connected.messages - start) < 2 * CHUNK_LINES) {
                StandInPeer* peer = connected.peer;
                // The byte array is captured by value but shares its data, so queueing a chunk
                // does not copy its 2.4 MB.
                connected.thread.post([peer, chunk] { peer->sendRaw(chunk); });
                sentLines += CHUNK_LINES;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * lines * (chunk.size() / CHUNK_LINES));
    // A rate turned upside down is CPU time per line: 20000 lines in 0.4 s of CPU give 20 us.
    state.counters["us_cpu_per_line"] = benchmark::Counter(
        double(state.iterations() * lines),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_ClientParsesFeedLinesPlain(benchmark::State& state) {
    parseLines(state, StandInServer::Transport::Plain);
}
void BM_ClientParsesFeedLinesTls(benchmark::State& state) {
    parseLines(state, StandInServer::Transport::Tls);
}
BENCHMARK(BM_ClientParsesFeedLinesPlain)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientParsesFeedLinesTls)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PingRoundTripLoopback(benchmark::State& state) {
    ensureQtApplication();
    openPrivateSettings();
    Connected connected(StandInServer::Transport::Tls);
    if (!connected.ok) {
        state.SkipWithError("no connection to the stand-in server");
        return;
    }
    for (auto _ : state) {
        const qint64 before = connected.messages;
        connected.client.send(protocol::toJson(protocol::Ping{}));
        while (connected.messages == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}
// Real time, because this thread mostly sleeps while the server answers, and CPU time would leave
// that out.
BENCHMARK(BM_PingRoundTripLoopback)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
