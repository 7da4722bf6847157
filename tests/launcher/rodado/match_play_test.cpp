// Play without a server match: practice while searching, single player on standby through a
// series, the two-runtime local test, watching a lobby match and the code preparation.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <signal.h>

#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/games/game_files.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/feed_link.h"
#include "launcher/rodado/solo_play.h"
#include "tests/launcher/rodado/match_flow_fixture.h"

namespace {

// A missing key or a value that is not a string gives an empty string, so a comparison with an
// expected word simply fails.
QString text(const QJsonObject& message, const char* key) {
    return message.value(QLatin1String(key)).toString();
}

// A malformed literal parses to a null document and so to an empty object: a typo in a message
// shows up as missing fields, not as a parse error.
QJsonObject json(const char* literal) {
    return QJsonDocument::fromJson(literal).object();
}

// The scheduler state of a process ("T" while it is stopped).
QString processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No stat file means that the process is gone. The empty result is an answer in itself, which
    // callers may take as "ended".
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself contain spaces or a ")", so the last
    // ")" is the anchor. In "412 (TQB) T 1" it is at index 8, and the letter at index 10 is "T".
    return QString::fromLatin1(line.mid(line.lastIndexOf(')') + 2, 1));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so waitUntil() can poll for one that a runtime
    // has not written yet.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Feed records: a 16-bit little-endian length, then the bytes.
QByteArray records(char fill, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        // Neighbouring records differ in both length and fill character, so a lost, repeated or
        // swapped record changes the bytes. With fill 'a' they run 100 a's, 101 b's, 102 c's, 103
        // a's and so on.
        const QByteArray body(100 + i, char(fill + i % 3));
        out.append(char(body.size() & 0xFF)).append(char(body.size() >> 8)).append(body);
    }
    return out;
}

// Adds what these tests need beyond the fixture: a loaded game catalog, messages pushed by the
// server at a chosen moment, and game folders that a test can alter.
class MatchPlayTest : public MatchFlowTest {
protected:
    void SetUp() override {
        MatchFlowTest::SetUp();
        // The catalog is one instance for the whole test process, so only the first test to find
        // it empty loads it. A failed assertion in SetUp() keeps the test body from running.
        if (GameCatalog::instance().games.isEmpty()) {
            ASSERT_TRUE(GameCatalog::instance().load());
        }
    }

    // Sends on the player's own connection without a request before it, which lets a test decide
    // when a match or a feed arrives.
    void serverSends(const Player& player, const QJsonObject& message) {
        peerOf(player)->send(message);
    }

    // A game folder with the fake runtime under the game's own program name.
    QString installGame(const QString& gameId) {
        const QString folder = m_dir.filePath(QStringLiteral("games/") + gameId);
        QDir().mkpath(folder + QStringLiteral("/assets"));
        QFile xbe(folder + QStringLiteral("/assets/default.xbe"));
        xbe.open(QIODevice::WriteOnly);
        xbe.write("XBEH");
        xbe.close();
        // The program is named after the id in capitals: "tqb" gives games/tqb/TQB below the
        // test's folder.
        const QString exe = folder + QLatin1Char('/') + gameId.toUpper();
        // QFile::copy() does not overwrite, so installing the same id twice in one test folder
        // keeps the first program.
        QFile::copy(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/fake_runtime"), exe);
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        // The launcher's setting has to name this copy, because the tests ask settings::gameExe()
        // for the program whose code they check.
        settings::setValue(QStringLiteral("games/%1/exe").arg(gameId), exe);
        return exe;
    }
};

} // namespace

// The search opens practice; accepting the found match closes it and opens the match's game.
TEST_F(MatchPlayTest, PracticeWhileSearchingClosesWhenAMatchIsAccepted) {
    settings::setValue(QStringLiteral("rodado/practice_while_waiting"), true);
    // The handler sends no answer of its own, so the search stays open until the test itself sends
    // match_found.
    m_server->setHandler(QStringLiteral("queue_join"),
                         [](StandInPeer*, const QJsonObject&) { return true; });
    Player& ann = addPlayer(QStringLiteral("ann"));
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest()));
    EXPECT_EQ(ann.match->phase(), MatchController::Searching);
    ASSERT_TRUE(ann.match->soloIsPractice());
    // Kept here because soloRuntime() returns null once the match is taken, while the process may
    // need a little longer to exit. The last check still has to ask it.
    GameProcess* practice = ann.match->soloRuntime();
    EXPECT_EQ(ann.match->matchRuntime(), nullptr);
    EXPECT_TRUE(ann.logged(QStringLiteral("Practice while you wait: pick your fighter")));
    // The runtime writes env.txt into its session folder after it starts, hence the polling. The
    // training variable tells practice from an ordinary single-player game.
    ASSERT_TRUE(waitUntil([&] {
        return readAll(practice->sessionDir() + QStringLiteral("/env.txt"))
            .contains("BRUX_TRAINING=1");
    }));

    // Acceptance is required, yet the test never accepts by a call: the controller has to answer
    // with match_accept itself, and exactly once.
    serverSends(ann, json(R"({"type":"match_found","match":"m5","game":"tqb","mode":"versus",
                              "ranked":true,"accept_required":true,"opponent":{"name":"bo"}})"));
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Connecting; }));
    EXPECT_EQ(ann.match->soloRuntime(), nullptr);
    EXPECT_TRUE(ann.logged(QStringLiteral("Practice closed: the match's game starts")));
    ASSERT_NE(ann.match->matchRuntime(), nullptr);
    EXPECT_TRUE(ann.match->matchRuntime()->isRunning());
    EXPECT_TRUE(waitUntil([&] { return sent(ann, QStringLiteral("match_accept")).size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !practice->isRunning(); }));
}

// A single-player game waits frozen through a whole series and comes back after it.
TEST_F(MatchPlayTest, SinglePlayerIsFrozenThroughTheSeriesAndThawedAfterIt) {
    m_server->setRoute(QStringLiteral("direct"));
    // With two wins needed and two results expected at the end, the series runs to exactly two
    // games, enough to have one gap between games.
    m_server->setSeriesWins(2);
    Player& ann = addPlayer(QStringLiteral("ann"));
    Player& bo = addPlayer(QStringLiteral("bo"));
    QString error;
    ASSERT_TRUE(ann.match->startSolo(QStringLiteral("tqb"), &error, false, false))
        << error.toStdString();
    EXPECT_EQ(ann.match->phase(), MatchController::Solo);
    GameProcess* solo = ann.match->soloRuntime();
    // The process id is kept so that the freeze can be read from /proc, as the kernel sees it, and
    // not from what GameProcess believes.
    const qint64 pid = solo->processId();
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest(), &error)) << error.toStdString();
    ASSERT_TRUE(bo.match->joinQueue(rankedRequest(), &error)) << error.toStdString();

    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Playing; }, 20000))
        << ann.log.join(QLatin1String("\n")).toStdString();
    EXPECT_TRUE(ann.match->soloOnStandby());
    EXPECT_TRUE(waitUntil([&] { return processState(pid) == QLatin1String("T"); }));
    EXPECT_TRUE(ann.logged(QStringLiteral("Standby: single player set aside for the match")));
    // Between the two games it stays frozen.
    ASSERT_TRUE(waitUntil([&] { return ann.phases.count(MatchController::Playing) == 2; }, 20000));
    // The phase passes through Idle between the games. That must not count as the end of the
    // match, or single player would be thawed too early.
    EXPECT_TRUE(ann.sawPhase(MatchController::Idle));
    // Read once without waiting: the process was already seen stopped, so it should still be
    // stopped now.
    EXPECT_EQ(processState(pid), QStringLiteral("T"));

    ASSERT_TRUE(waitUntil(
        [&] {
            // The series message and the change of phase need not come together, so all the
            // conditions are polled as one. The isEmpty() test comes first because last() must not
            // be called on an empty list.
            return !ann.series.isEmpty() &&
                   text(ann.series.last(), "state") == QLatin1String("over") &&
                   ann.match->phase() == MatchController::Solo;
        },
        30000))
        << ann.phaseTexts.join(QLatin1String(" | ")).toStdString();
    EXPECT_FALSE(ann.match->soloOnStandby());
    // The same object as at the start, so the game was resumed and not closed and opened anew.
    EXPECT_EQ(ann.match->soloRuntime(), solo);
    // Signals reach a process a moment later.
    EXPECT_TRUE(waitUntil([&] { return processState(pid) != QLatin1String("T"); }));
    EXPECT_EQ(ann.match->phaseText(), QStringLiteral("Playing single player"));
    EXPECT_TRUE(ann.logged(QStringLiteral("Standby: back to single player")));
    // The match's game waits frozen in turn.
    ASSERT_NE(ann.match->matchRuntime(), nullptr);
    const qint64 matchPid = ann.match->matchRuntime()->processId();
    EXPECT_TRUE(waitUntil([&] { return processState(matchPid) == QLatin1String("T"); }));
    // One result for each game of the series; being frozen and thawed must not make the launcher
    // report a game twice.
    EXPECT_EQ(sent(ann, QStringLiteral("result")).size(), 2);
}

// Single player asked for again while the open game closes for it: the first request goes on
// once that game has exited, without holding the click; the second is refused; one game opens.
TEST_F(MatchPlayTest, SinglePlayerAskedForTwiceWhileTheGameClosesOpensOnce) {
    Player& ann = addPlayer(QStringLiteral("ann"));
    QString error;
    ASSERT_TRUE(ann.match->useGame(QStringLiteral("tqb"), &error)) << error.toStdString();
    // A guarded pointer, since the controller may delete the old process object once it has
    // closed. The check further down accepts either a null pointer or a process that no longer
    // runs.
    QPointer<GameProcess> lobbyGame = ann.match->matchRuntime();
    ASSERT_NE(lobbyGame, nullptr);
    // The game has to be fully up before it is asked to close; otherwise the test would cover an
    // interrupted start instead.
    ASSERT_TRUE(waitUntil([&] { return lobbyGame->statusWord() == QLatin1String("ready"); }));
    ASSERT_TRUE(ann.match->startSolo(QStringLiteral("tqb"), &error, false, false))
        << error.toStdString();
    // startSolo() has already returned true although no single-player process exists yet: the
    // request is only noted until the old game exits.
    EXPECT_EQ(ann.match->soloRuntime(), nullptr);
    EXPECT_FALSE(ann.match->startSolo(QStringLiteral("tqb"), &error, false, false));
    // The pending request counts as an open game, so the second click gets the same refusal as it
    // would with the game on screen.
    EXPECT_EQ(error, QStringLiteral("Your single-player game is already open."));
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Solo; }))
        << ann.log.join(QLatin1String("\n")).toStdString();
    ASSERT_NE(ann.match->soloRuntime(), nullptr);
    EXPECT_TRUE(!lobbyGame || !lobbyGame->isRunning());
    int running = 0;
    // Goes through all process objects below the controller, including those that no accessor
    // returns, so a game opened twice by mistake would be counted here.
    for (const GameProcess* runtime : ann.match->findChildren<GameProcess*>()) {
        running += runtime->isRunning() ? 1 : 0;
    }
    EXPECT_EQ(running, 1);
}

// An old game that never answers the stop holds the single-player start only until the
// deadline; then it is let go and ended.
TEST_F(MatchPlayTest, SinglePlayerOpensWhenTheOldGameIgnoresTheStop) {
    Player& ann = addPlayer(QStringLiteral("ann"));
    QString error;
    ASSERT_TRUE(ann.match->useGame(QStringLiteral("tqb"), &error)) << error.toStdString();
    GameProcess* lobbyGame = ann.match->matchRuntime();
    ASSERT_NE(lobbyGame, nullptr);
    ASSERT_TRUE(waitUntil([&] { return lobbyGame->statusWord() == QLatin1String("ready"); }));
    GameProcess::Timing patient;
    // 3,600,000 ms is an hour, far beyond the 20 s allowed below. The process's own kill timer
    // therefore cannot end the game, and the start has to come from the controller's deadline.
    patient.stopKillMs = 3600 * 1000;
    lobbyGame->setTiming(patient);
    const qint64 pid = lobbyGame->processId();
    // A stopped process cannot handle a request to close, which stands in for a game that hangs.
    // The wait that follows makes sure that the stop has taken effect before single player is
    // asked for.
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    ASSERT_TRUE(waitUntil([&] { return processState(pid) == QLatin1String("T"); }));

    ASSERT_TRUE(ann.match->startSolo(QStringLiteral("tqb"), &error, false, false))
        << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Solo; }, 20000))
        << ann.log.join(QLatin1String("\n")).toStdString();
    ASSERT_NE(ann.match->soloRuntime(), nullptr);
    // An ended process either has no /proc entry any more or shows as "Z", which means that it has
    // exited but its parent has not collected it yet. Both count as ended.
    EXPECT_TRUE(waitUntil([&] {
        const QString state = processState(pid);
        return state.isEmpty() || state == QLatin1String("Z");
    }));
}

// The winner's rounds come first whichever player won: winner=2 with rounds 1 and 2 reads "2–1". A
// fighter without a name is left out of the sentence, and a line without a winner is returned
// unchanged.
TEST(LocalTestWords, NameTheWinnerTheScoreAndTheFighters) {
    const struct {
        const char* result;
        const char* fighter1;
        const char* fighter2;
        const char* words;
    } cases[] = {
        {"result winner=2 p1_rounds=1 p2_rounds=2 p1_char=3", "Kira", "Vesh",
         "Player 2 won 2\u20131 with Vesh against Kira"},
        {"result winner=1 p1_rounds=2 p2_rounds=0", "", "", "Player 1 won 2\u20130"},
        {"result winner=1 p1_rounds=2 p2_rounds=0", "", "Vesh",
         "Player 1 won 2\u20130 against Vesh"},
        {"result winner=0 p1_rounds=1 p2_rounds=1", "Kira", "Vesh",
         "result winner=0 p1_rounds=1 p2_rounds=1"},
    };
    for (const auto& c : cases) {
        // The expected words hold an en dash, which takes several bytes in UTF-8, so they are
        // decoded as UTF-8 and not as Latin-1.
        EXPECT_EQ(localResultWords(QString::fromUtf8(c.result), QString::fromUtf8(c.fighter1),
                                   QString::fromUtf8(c.fighter2)),
                  QString::fromUtf8(c.words))
            << c.result;
    }
}

// Two linked runtimes play each other; each keeps its own hard-disk folder.
TEST_F(MatchPlayTest, LocalTestWithTwoRuntimesAgrees) {
    const int port1 = freeUdpPort();
    const int port2 = freeUdpPort();
    // The ports go into the settings before the test starts, so that the runtimes' start lines can
    // be compared with known numbers afterwards.
    settings::setValue(QStringLiteral("dev/local_port1"), port1);
    settings::setValue(QStringLiteral("dev/local_port2"), port2);
    Player& ann = addPlayer(QStringLiteral("ann"));
    QString error;
    ASSERT_TRUE(ann.match->startLocalTest(QStringLiteral("tqb"), QStringLiteral("versus"),
                                          QStringLiteral("b03"), QStringLiteral("b07"), &error))
        << error.toStdString();
    EXPECT_EQ(ann.match->phase(), MatchController::LocalTest);
    GameProcess* first = ann.match->localRuntime(1);
    GameProcess* second = ann.match->localRuntime(2);
    // Both pointers are used from here on, so a missing instance has to end the test at this
    // point.
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(waitUntil(
        [&] {
            return ann.match->phaseText().startsWith(
                QLatin1String("Local test: both instances agree"));
        },
        20000))
        << ann.phaseTexts.join(QLatin1String(" | ")).toStdString();
    // In words, as a result is shown on the queue pages.
    EXPECT_EQ(ann.match->phaseText(),
              QStringLiteral("Local test: both instances agree: Player 1 won 2\u20131 with B "
                             "Fighter 3 against B Fighter 7."));
    // Mirrored start lines over loopback, and each runtime heard the other.
    for (GameProcess* runtime : {first, second}) {
        // Each expectation is swapped for the second runtime: port1 is the local port of the first
        // and the remote port of the second, and port2 the other way round.
        const bool one = runtime == first;
        const QString parsed =
            QString::fromLatin1(readAll(runtime->sessionDir() + QStringLiteral("/parsed.txt")));
        EXPECT_TRUE(parsed.contains(QStringLiteral("local_port=%1").arg(one ? port1 : port2)));
        EXPECT_TRUE(
            parsed.contains(QStringLiteral("remote=127.0.0.1:%1").arg(one ? port2 : port1)));
        EXPECT_TRUE(parsed.contains(one ? QLatin1String("side=1") : QLatin1String("side=2")));
        EXPECT_FALSE(readAll(runtime->sessionDir() + QStringLiteral("/netplay.txt"))
                         .contains(" received 0 "));
    }
    EXPECT_EQ(readAll(first->sessionDir() + QStringLiteral("/args.txt")), "--autostart\n");
    // Only the second runtime is given an instance number. The arguments are recorded one to a
    // line, so the flag and its value stand on separate lines.
    EXPECT_EQ(readAll(second->sessionDir() + QStringLiteral("/args.txt")),
              "--instance\n2\n--autostart\n");
    const QString folder = QFileInfo(settings::gameExe(QStringLiteral("tqb"))).absolutePath();
    // users.txt must name the process that used the folder. If both runtimes shared one hard-disk
    // folder, at least one of the two comparisons would find the wrong process id or none.
    EXPECT_EQ(readAll(folder + QStringLiteral("/hdd/E/users.txt")).trimmed(),
              readAll(first->sessionDir() + QStringLiteral("/pid.txt")).trimmed());
    EXPECT_EQ(readAll(folder + QStringLiteral("/hdd2/E/users.txt")).trimmed(),
              readAll(second->sessionDir() + QStringLiteral("/pid.txt")).trimmed());
    // Parked after the results, both wait at their hold points.
    ASSERT_TRUE(waitUntil([&] {
        return first->statusWord() == QLatin1String("ready") &&
               second->statusWord() == QLatin1String("ready");
    }));
    ann.match->stopLocalTest();
    // Checked without waiting: stopLocalTest() has to leave the phase at Idle by the time it
    // returns.
    EXPECT_EQ(ann.match->phase(), MatchController::Idle);
    EXPECT_EQ(ann.match->phaseText(), QStringLiteral("Local test stopped"));
}

// A local test that cannot give a result ends with a line that says why: an instance that
// refuses its start, or no result within the start limit.
TEST_F(MatchPlayTest, ALocalTestWithoutAResultEndsWithAClearLine) {
    struct Case {
        const char* mode;
        bool results;
        const char* line;
    };
    // Order matters here: the case without results removes an environment variable that stays
    // removed, so a case that needs results cannot come after it.
    const Case cases[] = {
        // Whichever instance refuses first.
        {"chess", true, " failed: error bad command mode chess"},
        {"versus", false, "Local test: no result within 2 s."},
    };
    // 2000 ms is the limit that the second case's line reports as "2 s".
    m_timing.startMs = 2000;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mode);
        if (!test.results) {
            // The runtimes inherit the launcher's environment, so with this variable gone they
            // have no result to report and the start limit has to end the test.
            qunsetenv("FAKE_RUNTIME_RESULT");
        }
        // New ports for each case, so that a runtime still closing from the case before cannot
        // hold a port that this one needs.
        settings::setValue(QStringLiteral("dev/local_port1"), freeUdpPort());
        settings::setValue(QStringLiteral("dev/local_port2"), freeUdpPort());
        // Each case has its own player, and with it a controller that has seen no earlier local
        // test.
        Player& ann = addPlayer(QString::fromLatin1(test.results ? "ann" : "bo"));
        QString error;
        ASSERT_TRUE(ann.match->startLocalTest(QStringLiteral("tqb"), QString::fromLatin1(test.mode),
                                              QStringLiteral("3"), QStringLiteral("4"), &error))
            << error.toStdString();
        ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Idle; }, 20000))
            << ann.phaseTexts.join(QLatin1String(" | ")).toStdString();
        // This local hides the text() helper for the rest of the loop body.
        const QString text = ann.match->phaseText();
        // Only the two ends are compared because the middle names the instance that refused, and
        // either may be first. In the timeout case the expected ending is the complete line, so it
        // contains the beginning too.
        EXPECT_TRUE(text.startsWith(QLatin1String("Local test: ")) &&
                    text.endsWith(QString::fromLatin1(test.line)))
            << text.toStdString();
        EXPECT_TRUE(ann.logged(QStringLiteral("The games' logs: ")));
        EXPECT_EQ(ann.match->localRuntime(1), nullptr);
    }
}

// A watch request that arrives while the player is busy waits with its feed, and the watching
// runtime gets the whole feed from the first record on.
TEST_F(MatchPlayTest, ALateWatcherGetsTheBacklogThenTheLiveFeed) {
    qunsetenv("FAKE_RUNTIME_RESULT");
    m_server->setHandler(QStringLiteral("queue_join"),
                         [](StandInPeer*, const QJsonObject&) { return true; });
    Player& ann = addPlayer(QStringLiteral("ann"));
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest()));
    // The player is searching at this moment, which is what makes this request wait.
    serverSends(ann, json(R"({"type":"spectate","match":"w7","game":"tqb","mode":"versus",
                              "p1":"2","p2":"5","p1_name":"cy","p2_name":"di"})"));
    // 40 records of 100 to 139 bytes, each with 2 length bytes, come to 4860 bytes; the 25 late
    // ones come to 2850.
    const QByteArray early = records('a', 40);
    const QByteArray late = records('x', 25);
    const auto feed = [&](const QByteArray& data) {
        // The records are binary and a JSON string is not, so they travel as base64.
        serverSends(ann, {{QStringLiteral("type"), QStringLiteral("spectate_feed")},
                          {QStringLiteral("match"), QStringLiteral("w7")},
                          {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}});
    };
    feed(early);
    // The backlog is counted in decoded bytes, length prefixes included, so it reaches exactly
    // 4860. Waiting for that before leaving the queue makes sure that the early part really goes
    // through the backlog.
    ASSERT_TRUE(waitUntil(
        [&] { return ann.match->feedBacklogBytes(QStringLiteral("w7")) == early.size(); }));
    EXPECT_EQ(ann.match->phase(), MatchController::Searching);

    // Free again: the queued request is watched.
    ann.match->leaveQueue();
    ASSERT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Watching; }));
    ASSERT_TRUE(waitUntil(
        [&] { return ann.match->phaseText() == QLatin1String("Watching cy vs di"); }, 10000))
        << ann.phaseTexts.join(QLatin1String(" | ")).toStdString();
    // Sent only once the runtime is watching, so these records take the live path.
    feed(late);
    const QString watched = ann.match->matchRuntime()->sessionDir() + QStringLiteral("/watch.bin");
    // The size is awaited first, 4860 + 2850 = 7710 bytes, and the content compared after it. The
    // early part has to come first, without a gap or a repeat at the change from backlog to live
    // feed.
    ASSERT_TRUE(
        waitUntil([&] { return readAll(watched).size() == early.size() + late.size(); }, 10000))
        << readAll(watched).size();
    EXPECT_EQ(readAll(watched), early + late);
    const QStringList parsed = runtimeCommands(ann);
    ASSERT_FALSE(parsed.isEmpty());
    EXPECT_TRUE(parsed.last().contains(QLatin1String("watch=1")));
    ann.match->stopWatching();
    EXPECT_TRUE(waitUntil([&] { return ann.match->phase() == MatchController::Idle; }));
}

// Three runtimes whose programs changed since their code was built are prepared one after
// another; meanwhile a game that waits for it cannot be started.
TEST_F(MatchPlayTest, StaleRuntimesArePreparedOneAfterAnother) {
    // The delay keeps the first preparation running long enough for the refusals below to be seen
    // while the other games still wait.
    qputenv("FAKE_RUNTIME_PREPARE_MS", "600");
    QStringList ids;
    for (const GameInfo& game : GameCatalog::instance().games) {
        const QString exe = installGame(game.id);
        const QFileInfo program(exe);
        const QString base = program.completeBaseName();
        // Opening for writing creates an empty file, and the temporary QFile closes it at once; it
        // only has to exist beside the program.
        QFile(program.absolutePath() + QLatin1Char('/') + base + QStringLiteral(".so"))
            .open(QIODevice::WriteOnly);
        QDir().mkpath(program.absolutePath() + QStringLiteral("/compiler/work/") + base);
        QFile stamp(program.absolutePath() + QStringLiteral("/compiler/work/") + base +
                    QStringLiteral("/built.txt"));
        ASSERT_TRUE(stamp.open(QIODevice::WriteOnly));
        stamp.write("1 2\n");
        stamp.close();
        // Checks the starting condition: if a game did not count as stale, nothing would be queued
        // for it and the later counts would mean little.
        ASSERT_TRUE(gameCodeStale(exe));
        ids.append(game.id);
    }
    ASSERT_EQ(ids.size(), 3);
    Player& ann = addPlayer(QStringLiteral("ann"));
    QList<QPair<QString, bool>> progress;
    // Connected before the check starts, so that the message for the first game is not missed.
    QObject::connect(ann.match.get(), &MatchController::codePrepChanged, ann.match.get(),
                     [&](const QString& message, bool done) {
                         progress.append({message, done});
                     });
    EXPECT_TRUE(ann.match->checkNewExecutables());
    EXPECT_TRUE(ann.match->codePrepQueued());
    // A second check while the batch runs queues nothing more.
    EXPECT_TRUE(ann.match->checkNewExecutables());
    QString error;
    // The last game is asked for because it is still waiting while the first is being prepared;
    // the refusal has to name both.
    EXPECT_FALSE(ann.match->startSolo(ids.last(), &error, true, false));
    const auto name = [](const QString& id) {
        // The ids come from the catalog itself, so find() has a game to return for each of them.
        // Messages use the short title where there is one.
        const GameInfo* game = GameCatalog::instance().find(id);
        return game->shortTitle.isEmpty() ? game->title : game->shortTitle;
    };
    EXPECT_EQ(error, QStringLiteral("%1 is prepared for this version next, after %2: it can be "
                                    "played once that is done.")
                         .arg(name(ids.last()), name(ids.first())));
    EXPECT_FALSE(ann.match->joinQueue(rankedRequest(), &error));
    // The wording depends on the game's place in the batch, so only the part common to these
    // messages is checked.
    EXPECT_TRUE(error.contains(QLatin1String("for this version"))) << error.toStdString();
    EXPECT_EQ(ann.match->soloRuntime(), nullptr);

    // The flag in the second place marks the end of the whole batch, not of one game.
    ASSERT_TRUE(waitUntil([&] { return !progress.isEmpty() && progress.last().second; }, 20000));
    // Three games at one message each, plus the closing one. Had the second check queued the games
    // again, there would be more.
    ASSERT_EQ(progress.size(), 4);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(
            progress[n].first,
            QStringLiteral("Preparing %1 for this version (%2 of 3), its window shows how far "
                           "it is: it can be played once that is done.")
                .arg(name(ids[n]))
                .arg(n + 1));
        EXPECT_FALSE(progress[n].second);
        // Preparation has to renew the stamp as well, or the next check would queue the same game
        // again.
        EXPECT_FALSE(gameCodeStale(settings::gameExe(ids[n])));
    }
    EXPECT_EQ(progress[3].first, QStringLiteral("The games are ready for this version."));
    EXPECT_FALSE(ann.match->codePrepQueued());
    // The same kind of request that was refused before is now allowed; null is passed because no
    // reason is wanted.
    EXPECT_TRUE(ann.match->checkPrepared(ids.last(), nullptr));
    // The variable belongs to the whole test process and would slow down preparation in tests that
    // run later.
    qunsetenv("FAKE_RUNTIME_PREPARE_MS");
}

// A game that is open when the check runs is left alone, however stale.
TEST_F(MatchPlayTest, AnOpenGameIsNotQueuedForPreparation) {
    m_server->setHandler(QStringLiteral("queue_join"),
                         [](StandInPeer*, const QJsonObject&) { return true; });
    Player& ann = addPlayer(QStringLiteral("ann"));
    ASSERT_TRUE(ann.match->joinQueue(rankedRequest()));
    // Joining the queue has already opened the game, before any match is found. The rest of the
    // test depends on that.
    ASSERT_NE(ann.match->matchRuntime(), nullptr);
    const QFileInfo program(settings::gameExe(QStringLiteral("tqb")));
    // The stale files are laid down only now, so the program becomes stale while its game is open.
    QFile(program.absolutePath() + QStringLiteral("/TQB.so")).open(QIODevice::WriteOnly);
    QDir().mkpath(program.absolutePath() + QStringLiteral("/compiler/work/TQB"));
    QFile stamp(program.absolutePath() + QStringLiteral("/compiler/work/TQB/built.txt"));
    ASSERT_TRUE(stamp.open(QIODevice::WriteOnly));
    stamp.write("1 2\n");
    stamp.close();
    ASSERT_TRUE(gameCodeStale(program.absoluteFilePath()));
    // False means that nothing was queued, although the assertion above has just shown the code to
    // be stale.
    EXPECT_FALSE(ann.match->checkNewExecutables());
    EXPECT_FALSE(ann.match->codePrepQueued());
    // Being stale does not block a game by itself; what blocks it is a place in the preparation
    // batch, and this one has none.
    EXPECT_TRUE(ann.match->checkPrepared(QStringLiteral("tqb"), nullptr));
}
