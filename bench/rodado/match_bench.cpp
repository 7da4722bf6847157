// The match controller on loopback with a fake runtime at its hold point: match_go to the start
// line in cmd.txt, and the runtime's "result" status to the result at the server. Beside each,
// the plain hop it rides on: a server line reaching the client, a client line reaching the
// server.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

#include "launcher/core/atomic_file.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/match_controller.h"
#include "launcher/rodado/server_client.h"
#include "tests/fixtures/server/qt_wait.h"
#include "tests/fixtures/server/standin_server.h"

namespace {

// Means in milliseconds, stored by the benchmarks after their loops and read by main at the end. A
// value still at 0 tells main that the benchmark was not selected.
double g_goMs = 0;
double g_serverLineMs = 0;
double g_resultMs = 0;
double g_clientLineMs = 0;
double g_fileWriteMs = 0;

// Runs the Qt loop until the condition holds and returns true, or false once timeoutMs has passed.
// The condition is tested before the deadline, so one that already holds returns at once without
// handling an event.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    // WaitForMoreEvents sleeps until something happens, and a file appearing on disk is no Qt
    // event. This timer ends the sleep after about 1 ms, so such a condition and the deadline are
    // looked at again.
    wake.start(1);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One signed-in player searching, its runtime ready and holding every command it is given.
struct Scene {
    // Members are destroyed from the last to the first: the match controller goes before the
    // client whose pointer it holds, then the server, and the folder with the settings and the
    // runtime goes last.
    QTemporaryDir dir;
    StandInServer server{StandInServer::Transport::Plain};
    std::unique_ptr<ServerClient> client;
    std::unique_ptr<MatchController> match;
    // The server's end of ann's connection, borrowed from the server and set once she is logged
    // in.
    StandInPeer* peer = nullptr;
    int matches = 0;

    // Builds the parts in the order they depend on each other: settings and files, server, login,
    // then the queue. Returns false at the first checked step that fails or times out; true means
    // the runtime reports "ready".
    bool setUp() {
        settings::open(dir.filePath(QStringLiteral("brux-launcher.ini")));
        const QString folder = dir.filePath(QStringLiteral("tqb"));
        QDir().mkpath(folder + QStringLiteral("/assets"));
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement. An empty file is all that is made here; the hold file below is made the
        // same way.
        QFile(folder + QStringLiteral("/assets/default.xbe")).open(QIODevice::WriteOnly);
        const QString exe = folder + QStringLiteral("/TQB");
        // BRUX_TEST_BIN must name the folder that holds fake_runtime. The copy takes the name that
        // the exe setting below points to.
        QFile::copy(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/fake_runtime"), exe);
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        settings::setValue(QStringLiteral("games/tqb/exe"), exe);
        settings::setValue(QStringLiteral("rodado/practice_while_waiting"), false);
        settings::setValue(QStringLiteral("dev/udp_loopback"), true);
        const QString hold = dir.filePath(QStringLiteral("hold"));
        QFile(hold).open(QIODevice::WriteOnly);
        // Set before joinQueue, because a child process gets the environment as it is when it
        // starts.
        qputenv("FAKE_RUNTIME_HOLD", QFile::encodeName(hold));
        // The handler sends nothing, so the matches in this bench are the ones found() announces.
        server.setHandler(QStringLiteral("queue_join"),
                          [](StandInPeer*, const QJsonObject&) { return true; });
        if (!server.listen()) {
            return false;
        }
        server.addAccount(QStringLiteral("ann"), QStringLiteral("pass-ann"));
        client = std::make_unique<ServerClient>();
        client->connectTo(server.address(), QString());
        // The login waits for this state, and the peer is fetched only after LoggedIn, when the
        // connection is sure to exist on the server's side too.
        if (!pumpUntil([&] { return client->state() == ServerClient::Rodado; }, 5000)) {
            return false;
        }
        client->login(QStringLiteral("ann"), QStringLiteral("pass-ann"));
        if (!pumpUntil([&] { return client->state() == ServerClient::LoggedIn; }, 5000)) {
            return false;
        }
        peer = server.lastPeer();
        match = std::make_unique<MatchController>(client.get());
        MatchController::QueueRequest request;
        request.game = QStringLiteral("tqb");
        request.mode = QStringLiteral("versus");
        if (!match->joinQueue(request)) {
            return false;
        }
        // The runtime pointer can still be null while the loop runs, so it is tested before its
        // status word is read. Starting a process gets 10 s here, against 5 s for the network
        // steps.
        return pumpUntil(
            [&] {
                return match->matchRuntime() &&
                       match->matchRuntime()->statusWord() == QLatin1String("ready");
            },
            10000);
    }

    // Needs a live runtime, so it may be called only after setUp() has succeeded.
    QString sessionFile(const char* name) const {
        return QDir(match->matchRuntime()->sessionDir()).filePath(QLatin1String(name));
    }

    // A found match, connecting: the next game of a series asks for no acceptance.
    QString found() {
        // Counts up from b1, so a status line or result that names an earlier match cannot be
        // taken for this one.
        const QString id = QStringLiteral("b%1").arg(++matches);
        peer->send({{QStringLiteral("type"), QStringLiteral("match_found")},
                    {QStringLiteral("match"), id},
                    {QStringLiteral("game"), QStringLiteral("tqb")},
                    {QStringLiteral("mode"), QStringLiteral("versus")},
                    {QStringLiteral("series"), QStringLiteral("s1")},
                    {QStringLiteral("accept_required"), false}});
        // Waits until the controller has taken the match in, so that the match_go sent next finds
        // it in Connecting.
        pumpUntil([&] { return match->phase() == MatchController::Connecting; }, 5000);
        return id;
    }

    // Returns without waiting for any effect, so a timer started just before the call covers the
    // whole path from the send.
    void go(const QString& id) {
        peer->send({{QStringLiteral("type"), QStringLiteral("match_go")},
                    {QStringLiteral("match"), id},
                    {QStringLiteral("game"), QStringLiteral("tqb")},
                    {QStringLiteral("mode"), QStringLiteral("versus")},
                    {QStringLiteral("side"), 1},
                    {QStringLiteral("remote"), QStringLiteral("127.0.0.1:9")},
                    {QStringLiteral("p1"), QStringLiteral("3")},
                    {QStringLiteral("p2"), QStringLiteral("4")}});
    }

    // Back to Idle with the runtime at its hold point.
    void finish(const QString& id) {
        // The status goes back to "ready" before the result is sent; otherwise the controller
        // could reach Idle with this match's last status line still in the file.
        writeFileAtomic(sessionFile("status.txt"), "ready\n");
        peer->send({{QStringLiteral("type"), QStringLiteral("match_result")},
                    {QStringLiteral("match"), id},
                    {QStringLiteral("winner"), 1}});
        pumpUntil([&] { return match->phase() == MatchController::Idle; }, 5000);
        // MatchGoToStartLine takes the mere existence of cmd.txt as its end mark, so a file left
        // from this match would end the next measurement at once.
        QFile::remove(sessionFile("cmd.txt"));
    }
};

// Shared by all benchmarks here, so the runtime starts and the player signs in once. Built on
// first use by scene() and released by main.
std::unique_ptr<Scene> g_scene;

Scene& scene() {
    if (!g_scene) {
        ensureQtApplication();
        g_scene = std::make_unique<Scene>();
        if (!g_scene->setUp()) {
            std::fprintf(stderr, "match bench: the scene could not be set up\n");
        }
    }
    return *g_scene;
}

// Only the stretch from match_go to the command file is timed; announcing the match and returning
// to Idle stay outside the timer.
void MatchGoToStartLine(benchmark::State& state) {
    Scene& s = scene();
    double totalMs = 0;
    for (auto _ : state) {
        const QString id = s.found();
        const QString cmd = s.sessionFile("cmd.txt");
        QElapsedTimer timer;
        timer.start();
        s.go(id);
        // Polled, so the file can be noticed about 1 ms after it appears, or sooner when another
        // event wakes the loop.
        pumpUntil([&] { return QFile::exists(cmd); }, 5000);
        // The library takes seconds while the summary uses milliseconds: 2,500,000 ns gives 2.5
        // here and 0.0025 in SetIterationTime.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        s.finish(id);
    }
    g_goMs = totalMs / double(state.iterations());
}
// The count is fixed because the library would otherwise choose it from the manual time alone, and
// the untimed work around each iteration would multiply with it.
BENCHMARK(MatchGoToStartLine)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The command file written as the link writes it (replaced whole and flushed to disk).
void CommandFileWrite(benchmark::State& state) {
    Scene& s = scene();
    const QString path = s.dir.filePath(QStringLiteral("cmd-peer.txt"));
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        writeFileAtomic(path, "start game=tqb mode=versus side=1 local_port=7001\n");
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        // Removed outside the timer, so each write creates the file anew, as in a match after
        // finish() has removed cmd.txt.
        QFile::remove(path);
    }
    g_fileWriteMs = totalMs / double(state.iterations());
}
BENCHMARK(CommandFileWrite)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void ServerLineToClient(benchmark::State& state) {
    Scene& s = scene();
    int seen = 0;
    // The lambda refers to the local counter, so the connection has to be cut before this function
    // returns.
    QObject::connect(s.client.get(), &ServerClient::message, s.client.get(), [&] { ++seen; });
    double totalMs = 0;
    for (auto _ : state) {
        const int before = seen;
        QElapsedTimer timer;
        timer.start();
        s.peer->send({{QStringLiteral("type"), QStringLiteral("notice")},
                      {QStringLiteral("text"), QStringLiteral("hi")}});
        // Any message from the server counts, not just the notice, so nothing else may be on its
        // way during the loop.
        pumpUntil([&] { return seen > before; }, 5000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
    }
    // Cuts the connections that have the client as both sender and receiver, the counting lambda
    // among them.
    s.client->disconnect(s.client.get());
    g_serverLineMs = totalMs / double(state.iterations());
}
BENCHMARK(ServerLineToClient)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void ResultStatusToServer(benchmark::State& state) {
    Scene& s = scene();
    double totalMs = 0;
    for (auto _ : state) {
        const QString id = s.found();
        s.go(id);
        // The phases are awaited one by one: each status is written only when the controller has
        // reached the phase before it, so the timed write starts from Playing.
        pumpUntil([&] { return s.match->phase() == MatchController::Starting; }, 5000);
        writeFileAtomic(s.sessionFile("status.txt"),
                        QStringLiteral("in_match match=%1\n").arg(id).toLatin1());
        pumpUntil([&] { return s.match->phase() == MatchController::Playing; }, 5000);
        // The peer keeps the results of earlier iterations, so the end is a growing count: with 3
        // before, the wait ends at 4.
        const qsizetype before = s.peer->receivedOfType(QStringLiteral("result")).size();
        QElapsedTimer timer;
        timer.start();
        writeFileAtomic(s.sessionFile("status.txt"),
                        QStringLiteral("result winner=1 p1_rounds=2 p2_rounds=0 match=%1\n")
                            .arg(id)
                            .toLatin1());
        pumpUntil([&] { return s.peer->receivedOfType(QStringLiteral("result")).size() > before; },
                  5000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        s.finish(id);
    }
    g_resultMs = totalMs / double(state.iterations());
}
BENCHMARK(ResultStatusToServer)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void ClientLineToServer(benchmark::State& state) {
    Scene& s = scene();
    double totalMs = 0;
    for (auto _ : state) {
        // Counts lines of every type, since the one sent below is the only one expected meanwhile.
        const qsizetype before = s.peer->received.size();
        QElapsedTimer timer;
        timer.start();
        s.client->send({{QStringLiteral("type"), QStringLiteral("rodado")}});
        pumpUntil([&] { return s.peer->received.size() > before; }, 5000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
    }
    g_clientLineMs = totalMs / double(state.iterations());
}
BENCHMARK(ClientLineToServer)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // All three values are needed because they serve as divisors. With 6 ms for match_go, 1 ms for
    // a server line and 3 ms for the write, the ratio is 6 / (1 + 3) = 1.50x.
    if (g_serverLineMs > 0 && g_clientLineMs > 0 && g_fileWriteMs > 0) {
        std::printf("match_go to cmd.txt %.2f ms vs a server line %.2f ms plus the command file "
                    "write %.2f ms (%.2fx); result status to the server %.1f ms vs a client line "
                    "%.2f ms (%.0fx: the status poll is 100 ms)\n",
                    g_goMs, g_serverLineMs, g_fileWriteMs,
                    g_goMs / (g_serverLineMs + g_fileWriteMs), g_resultMs, g_clientLineMs,
                    g_resultMs / g_clientLineMs);
    }
    // The controller is null when the scene failed before creating it. Where it exists, it is shut
    // down before its client and server go.
    if (g_scene && g_scene->match) {
        g_scene->match->shutdown();
    }
    // Released here while the QCoreApplication still lives; left to the global's own destructor,
    // the Qt objects would outlast it.
    g_scene.reset();
    qunsetenv("FAKE_RUNTIME_HOLD");
    benchmark::Shutdown();
    return 0;
}
