// The readers of a runtime's game.log: scrubbing, the exit reason, the crash scan and the lines of
// a desync, first as functions on made-up logs, then as the reports the server receives.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"
#include "launcher/rodado/game_log.h"
#include "launcher/rodado/match_controller.h"
#include "tests/launcher/rodado/server_client_fixture.h"

namespace {

// Builds a log in the runtime's line format, with the time a quarter second further on each line:
// the first text "boot" becomes "[    0.250] boot". An empty list gives an empty log. The text is
// filled in last, so a percent mark in it is not taken for a placeholder.
QByteArray logOf(const QStringList& texts) {
    QByteArray bytes;
    double seconds = 0.0;
    for (const QString& text : texts) {
        seconds += 0.25;
        bytes += QStringLiteral("[%1] %2\n").arg(seconds, 9, 'f', 3).arg(text).toLatin1();
    }
    return bytes;
}

TEST(GameLogScrub, TakesOutAddressesAndUserFolders) {
    // The user folder is matched in either case and with either slash, and the part before it
    // stays as written. A name with a space goes as a whole, up to the next separator. In
    // 1.2.3.4.5 the first four numbers form an address and ".5" is left over, while 1.2.3 is too
    // short to be one.
    const struct {
        QByteArray line;
        QString scrubbed;
    } cases[] = {
        {"  peer 192.168.1.20:7777 and 10.0.0.1 \r", "peer x.x.x.x:7777 and x.x.x.x"},
        {"open C:\\Users\\Alice Smith\\save\\a.dat", "open C:\\Users\\*\\save\\a.dat"},
        {"open c:/users/alice/save.dat", "open c:/users/*/save.dat"},
        {"open D:\\USERS\\bob\\x", "open D:\\USERS\\*\\x"},
        {"in /home/alice/games/tqb now", "in /home/*/games/tqb now"},
        {"tab\there \xe9t\xe9", "tab?here ?t?"},
        {"version 1.2.3 stays, 1.2.3.4.5 is cut at a word end",
         "version 1.2.3 stays, x.x.x.x.5 is cut at a word end"},
    };
    // scrubLogLine also trims the ends, including a carriage return, and turns tabs and non-ASCII
    // bytes into question marks.
    for (const auto& item : cases) {
        EXPECT_EQ(scrubLogLine(item.line), item.scrubbed) << item.line.toStdString();
    }
    // A single line is cut to 200 characters.
    EXPECT_EQ(scrubLogLine(QByteArray(300, 'a')).size(), 200);
    // A whole log keeps its line ends and non-ASCII text.
    EXPECT_EQ(scrubReportText("C:\\Users\\\xc3\xa9mile\r\n1.2.3.4 \xc3\xa9\n"),
              QByteArray("C:\\Users\\*\r\nx.x.x.x \xc3\xa9\n"));
}

TEST(GameLogExit, ReasonFromTheLinesBeforeTheExitLine) {
    // Eighty lines that give no reason, used to push a telling line out of the range that is
    // searched.
    QStringList filler;
    for (int i = 0; i < 80; ++i) {
        filler.append(QStringLiteral("frame %1").arg(i));
    }
    // The last two cases fix that range: with all 80 filler lines between them, the relaunch line
    // is the 81st above the exit line and no longer counts; with 79 it is the 80th and does.
    // Without an exit line the end came from outside, unless a crash line is there. Lines after
    // the exit line change nothing.
    const struct {
        QStringList lines;
        const char* reason;
    } cases[] = {
        {{"boot", "the game asked to leave (HalReturnToFirmware 2)", "Exit (0)"},
         "asked to leave 2"},
        {{"crash: abort at x on a game thread"}, "crash"},
        {{"the game asked to shut down (HalInitiateShutdown)", "Exit (0)", "later"}, "shut down"},
        {{"relaunching into d:\\menu.xbe", "Exit (0)"}, "relaunched"},
        {{"boot", "Exit (0)"}, "window closed"},
        {{"boot"}, "ended from outside"},
        {{}, "ended from outside"},
        {QStringList{"relaunching into x"} + filler + QStringList{"Exit (0)"}, "window closed"},
        {QStringList{"relaunching into x"} + filler.mid(1) + QStringList{"Exit (0)"}, "relaunched"},
    };
    for (const auto& item : cases) {
        // The label is cut to 80 characters because the filler cases would print very long ones.
        EXPECT_EQ(exitReasonFromLog(logOf(item.lines)), QLatin1String(item.reason))
            << item.lines.join(QLatin1Char('|')).left(80).toStdString();
    }
}

TEST(GameLogCrash, WhatIsReportedForEachEnd) {
    // The reported place is the text after " at ", so this line gives "TQB.exe+1A2B on a game
    // thread".
    const QString exception = QStringLiteral("crash: C0000005 at TQB.exe+1A2B on a game thread");
    const QString fatal =
        QStringLiteral("error: crash: fatal at C:\\Users\\bob\\x.cpp:4 on the window thread");
    const QString hang = QStringLiteral("error: hang: the game window has not answered for 5 s "
                                        "(Windows shows it as not responding)");
    // Exit codes 0 and -1 give no report even with a crash line, and 62097 gives one just with a
    // hang line. Code 3 needs a crash line, whereas -1073741510 is reported without one. Among
    // several crash lines the last counts, but the one naming the written report is passed over,
    // and a crash line wins over a hang line.
    const struct {
        QStringList lines;
        // The exit code as a signed number, or the signal number when crashed is set.
        int code;
        bool crashed;
        bool report;
        // The code as unsigned 32-bit hex without leading zeros: -1073741819 is C0000005, 62097 is
        // F291 and signal 11 is B.
        const char* hex;
        // Scrubbed like a log line, and empty when the log names no place. Crash text without " at
        // " is taken whole, as with "odd".
        const char* where;
    } cases[] = {
        {{"boot", exception},
         -1073741819,
         false,
         true,
         "C0000005",
         "TQB.exe+1A2B on a game thread"},
        {{fatal}, 3, false, true, "3", "C:\\Users\\*\\x.cpp:4 on the window thread"},
        {{"boot"}, 3, false, false, "", ""},
        {{exception}, 62097, false, false, "", ""},
        {{hang}, 62097, false, true, "F291", "hang: the game window stopped answering"},
        {{"crash: abort at first on a host thread", "crash: abort at second on a game thread"},
         6,
         false,
         true,
         "6",
         "second on a game thread"},
        {{hang, "crash: abort at 10.0.0.2 on a host thread"},
         6,
         false,
         true,
         "6",
         "x.x.x.x on a host thread"},
        {{"crash: odd"}, 1, false, true, "1", "odd"},
        {{"error: crash: 0000000B at TQT+1F0 on a game thread",
          "error: crash: report written to /home/bob/CrashDumps/TQT.dmp"},
         11,
         true,
         true,
         "B",
         "TQT+1F0 on a game thread"},
        {{"boot"}, -1073741510, false, true, "C000013A", ""},
        {{exception}, 0, false, false, "", ""},
        {{exception}, -1, false, false, "", ""},
        // An end by a signal counts as an exception end: reported even without a crash line.
        {{"boot"}, 11, true, true, "B", ""},
        {{"crash: abort at lib+10 on a game thread"},
         6,
         true,
         true,
         "6",
         "lib+10 on a game thread"},
    };
    for (const auto& item : cases) {
        const CrashFinding finding = findCrash(logOf(item.lines), item.code, item.crashed);
        // Names the case in each failure below, since the expectations alone do not tell which log
        // they belong to.
        SCOPED_TRACE(item.lines.join(QLatin1Char('|')).toStdString() + " code " +
                     std::to_string(item.code));
        EXPECT_EQ(finding.report, item.report);
        // The other fields are compared just for ends that are reported.
        if (item.report) {
            EXPECT_EQ(finding.code, QLatin1String(item.hex));
            EXPECT_EQ(finding.where, QLatin1String(item.where));
        }
    }
}

TEST(GameLogDesync, MatchLinesTrimmedAroundTheFirstDesync) {
    // Makes one "link: start" line and count - 1 numbered lines, so a count of 50 gives 50 match
    // lines. Each numbered line is followed by a "netplay: frame" line, which must not show up in
    // the result. A desyncAt of -1 matches no index and leaves the log without a desync.
    const auto lines = [](int count, int desyncAt) {
        QStringList texts{QStringLiteral("OS: test"),
                          QStringLiteral("link: start versus (a vs b), match m, rodado")};
        for (int i = 1; i < count; ++i) {
            texts.append(i == desyncAt ? QStringLiteral("netplay: DESYNC at frame %1 (x)").arg(i)
                                       : QStringLiteral("netplay: line %1").arg(i));
            texts.append(QStringLiteral("netplay: frame %1: chatter").arg(i));
        }
        return logOf(texts);
    };
    const struct {
        int desyncAt;
        int kept;
        int firstTailIndex; // index in the kept match lines where the kept tail starts
    } cases[] = {{40, 36, 26}, {5, 33, 5}, {-1, 36, 22}};
    for (const auto& item : cases) {
        const QByteArray log = lines(50, item.desyncAt);
        const QStringList out = desyncLinesFrom(log, log);
        // The 1 is the OS line, which comes before the match lines and is not counted in kept.
        ASSERT_EQ(out.size(), 1 + item.kept) << item.desyncAt;
        EXPECT_TRUE(out[1].endsWith(QLatin1String("match m, rodado")));
        // The numbered lines carry their own index in the match, so the number expected at the
        // tail's start is the desync line's, or 50 - 14 = 36 without one.
        const int original = item.desyncAt >= 0 ? item.desyncAt : 50 - 14;
        EXPECT_TRUE(out[1 + item.firstTailIndex].contains(QStringLiteral(" %1").arg(original)))
            << out[1 + item.firstTailIndex].toStdString();
    }
    // Without a "link: start" line there is no match to cut out, and a single line comes back.
    EXPECT_EQ(desyncLinesFrom(logOf({"OS: x", "netplay: peer"}), logOf({"netplay: peer"})).size(),
              1);
}

// Sent messages carry an id that the expected objects leave out; with it gone, whole messages can
// be compared. It works on a copy, so the recorded message keeps its id.
QJsonObject withoutId(QJsonObject message) {
    message.remove(QLatin1String("id"));
    return message;
}

QString fixturePath(const QString& name) {
    return QStringLiteral(BRUX_GAME_LOGS) + QLatin1Char('/') + name;
}

class GameLogReportTest : public ServerClientTest {
protected:
    void SetUp() override {
        ServerClientTest::SetUp();
        // A game folder of our own without assets: the build tree's may hold files, and a hash
        // worker started on it could finish before or after a report.
        settings::setValue(QStringLiteral("games/tqb/folder"),
                           m_dir.filePath(QStringLiteral("tqb")));
        // The order matters: the server has to listen before the client connects, and the
        // controller is made last, on a signed-in client and with the game folder already set.
        startServer(StandInServer::Transport::Plain);
        connectAndWelcome();
        signIn();
        m_match = std::make_unique<MatchController>(m_client.get());
    }
    void TearDown() override {
        // googletest calls TearDown even when SetUp broke off, and then there may be no controller
        // yet.
        if (m_match) {
            m_match->shutdown();
        }
    }

    // Gives an empty list while nobody is connected, so it can be polled inside waitUntil.
    QList<QJsonObject> reportsOfType(const QString& type) {
        StandInPeer* peer = m_server->lastPeer();
        return peer ? peer->receivedOfType(type) : QList<QJsonObject>();
    }

    // Gets a plain pointer to the client of the base fixture. As a member of the derived class it
    // is destroyed before that client.
    std::unique_ptr<MatchController> m_match;
};

TEST_F(GameLogReportTest, DesyncReportCarriesTheScrubbedMatchLines) {
    const QString session = m_dir.filePath(QStringLiteral("session"));
    QDir().mkpath(session);
    // The copy takes the name game.log because the report is built from that file in the session
    // folder.
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("desync.log")),
                            session + QStringLiteral("/game.log")));
    // The match id has 19 characters here. The report's "match" field carries the first 16, while
    // the log line keeps the id in full.
    m_match->sendDesyncReport(QStringLiteral("0123456789abcdefXYZ"), QStringLiteral("tqb"), session,
                              412);
    ASSERT_TRUE(
        waitUntil([&] { return !reportsOfType(QStringLiteral("desync_report")).isEmpty(); }));
    // The last entry does not come from the log: it is the game files summary, here for a folder
    // without files, whose digest is that of empty input.
    const QJsonObject expected = QJsonDocument::fromJson(R"json({
        "type": "desync_report", "game": "tqb", "match": "0123456789abcdef", "frame": 412,
        "lines": [
          "[    0.001] OS: Linux 6.1",
          "[    0.002] CPU: Some CPU (8 threads)",
          "[    0.003] Game: default.xbe in /home/*/games/tqb, sha1 0123abcd",
          "[    5.000] link: start versus (Kira vs Ohm), match 0123456789abcdefXYZ, rodado",
          "[    5.010] netplay: peer x.x.x.x:7777 joined",
          "[    5.040] autopilot: this player picks for C:\\Users\\*\\Documents",
          "[    5.050] autopilot: Kira picked character 3",
          "[    5.060] error: could not open c:/users/*/save.dat",
          "[    5.070] warning: slow frame?(tab)",
          "[    6.000] netplay: DESYNC at frame 412 (ours 0000ABCD/00001234, theirs 0000ABCE/00001234)",
          "Game files: 0 files, 0 bytes, names and sizes da39a3ee5e6b4b0d, contents not hashed yet"
        ]})json")
                                     .object();
    EXPECT_EQ(withoutId(reportsOfType(QStringLiteral("desync_report")).first()), expected);
    const QByteArray sent =
        QJsonDocument(reportsOfType(QStringLiteral("desync_report")).first()).toJson();
    // Searches the whole message as sent, including the id that the comparison above leaves out.
    for (const char* personal : {"alice", "Alice", "192.168", "10.1.2.3"}) {
        EXPECT_FALSE(sent.contains(personal)) << personal;
    }
}

// Lays out a game folder with a small default.xbe and puts the fake runtime there under the game's
// name. The directory holding the fake comes from the environment.
QString makeRuntime(const QString& folder) {
    QDir().mkpath(folder + QStringLiteral("/assets"));
    QFile xbe(folder + QStringLiteral("/assets/default.xbe"));
    EXPECT_TRUE(xbe.open(QIODevice::WriteOnly) && xbe.write("XBEH") == 4);
    const QString exe = folder + QStringLiteral("/TQB");
    // QFile::copy does not overwrite, so an older copy has to go first.
    QFile::remove(exe);
    EXPECT_TRUE(
        QFile::copy(qEnvironmentVariable("BRUX_TEST_BIN") + QStringLiteral("/fake_runtime"), exe));
    // Starting the copy needs the owner's execute permission.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    return exe;
}

TEST_F(GameLogReportTest, CrashWatchReportsCrashLinesAndSignalEnds) {
    const QString exe = makeRuntime(m_dir.filePath(QStringLiteral("runtime")));
    // The player's line: the crash as the log has it, the crash report and the log named.
    const struct {
        // Tells the fake runtime how to end: the crash line to log, the exit code or the signal.
        QMap<QString, QString> environment;
        // The mode the report names under "during"; an empty one is reported as "Idle".
        const char* kind;
        // The report the server must get, or nullptr for an end that must not be reported. Its
        // place is scrubbed, whereas the line shown to the player keeps the path and address as
        // logged.
        const char* expected;
        const char* line; // {log}: the game's log
    } cases[] = {
        {{{"FAKE_RUNTIME_CRASH",
           "abort at C:\\Users\\Bob\\src\\game.cpp:12 from 10.0.0.7 on a game thread"},
          {"FAKE_RUNTIME_EXIT", "3"}},
         "versus",
         R"({"type":"crash_report","game":"tqb","code":"3",
             "where":"C:\\Users\\*\\src\\game.cpp:12 from x.x.x.x on a game thread","during":"versus"})",
         "The game crashed (abort at C:\\Users\\Bob\\src\\game.cpp:12 from 10.0.0.7 on a game "
         "thread). The log is {log}."},
        {{{"FAKE_RUNTIME_CRASH", "C0000005 at TQT+166F67 on the window thread"},
          {"FAKE_RUNTIME_CRASH_REPORT", "/games/tqb/CrashDumps/TQT-crash.txt"},
          {"FAKE_RUNTIME_SIGNAL", "11"}},
         "",
         R"({"type":"crash_report","game":"tqb","code":"B",
             "where":"TQT+166F67 on the window thread","during":"Idle"})",
         "The game crashed (C0000005 at TQT+166F67 on the window thread). The crash report is "
         "/games/tqb/CrashDumps/TQT-crash.txt, the log is {log}."},
        {{{"FAKE_RUNTIME_SIGNAL", "11"}},
         "",
         R"({"type":"crash_report","game":"tqb","code":"B","where":"","during":"Idle"})",
         "The game crashed (B). The log is {log}."},
        {{{"FAKE_RUNTIME_EXIT", "0"}}, "practice", nullptr, nullptr},
    };
    QStringList lines;
    QObject::connect(m_match.get(), &MatchController::logLine,
                     [&lines](const QString& line) { lines.append(line); });
    for (const auto& item : cases) {
        // Reports of earlier cases stay in the list, so each round looks for exactly one more.
        const qsizetype before = reportsOfType(QStringLiteral("crash_report")).size();
        GameProcess runtime(QStringLiteral("tqb"), 1);
        // Has to happen before the start, since a process gets its environment when it is
        // launched.
        for (auto it = item.environment.begin(); it != item.environment.end(); ++it) {
            runtime.extraEnvironment().insert(it.key(), it.value());
        }
        // Watching and the connection to exited are set up before the start, so that even a very
        // quick end is noticed.
        m_match->watchProcess(&runtime, QLatin1String(item.kind));
        bool ended = false;
        QObject::connect(&runtime, &GameProcess::exited, [&ended] { ended = true; });
        QString error;
        ASSERT_TRUE(runtime.start(exe, &error, false)) << error.toStdString();
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        if (!item.expected) {
            // A clean end is no crash; the server sees nothing by the next round trip.
            m_client->send(QJsonObject{{"type", "ping"}});
            // Messages on one connection arrive in order, so a crash report sent before the ping
            // would be here by now.
            ASSERT_TRUE(
                waitUntil([&] { return !reportsOfType(QStringLiteral("ping")).isEmpty(); }));
            EXPECT_EQ(reportsOfType(QStringLiteral("crash_report")).size(), before);
            continue;
        }
        ASSERT_TRUE(waitUntil(
            [&] { return reportsOfType(QStringLiteral("crash_report")).size() == before + 1; }));
        EXPECT_EQ(withoutId(reportsOfType(QStringLiteral("crash_report")).last()),
                  QJsonDocument::fromJson(item.expected).object());
        // The session folder belongs to this run, so its path is filled into the expected line
        // afterwards.
        const QString log = QDir(runtime.sessionDir()).filePath(QStringLiteral("game.log"));
        EXPECT_TRUE(lines.contains(QString::fromLatin1(item.line).replace("{log}", log)))
            << lines.join('\n').toStdString();
    }
}

} // namespace
