#pragma once

// The product's main road with its real parts: the stand-in server program, whole launcher
// processes signed in from their command lines, and for each launcher a runtime install as its
// tqb game (TQT with the test title, or TQB with edition A's fixture game), played headless.
// Every launcher has its own folder with its settings, its game and its netplay logs
// (<program>_NET_LOG); what the test run leaves is copied to the artifact folder.
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <list>

// The stand-in server: accounts ann, bo and cy (passwords pass-<name>); every result and every
// set it ends is printed as one "recorded: " line.
struct JourneyServer {
    QProcess process;
    QString address;
    QString fingerprint;
    QString output;

    ~JourneyServer();
    bool start(const QStringList& options);
    // What the server printed so far.
    QString recorded();
};

// The runtime a launcher plays its game with: the program, the game-code library the fake
// toolchain hands out, and the game's folder (all from the test programs' folder); and the
// launcher's game it is (tqb unless named).
struct JourneyGame {
    QString program;
    QString library;
    QString assets;
    QString id = QStringLiteral("tqb");
};
inline const JourneyGame TQT_GAME{QStringLiteral("TQT"), QStringLiteral("TQT.so"),
                                  QStringLiteral("title/assets")};
inline const JourneyGame TQB_GAME{QStringLiteral("TQB"), QStringLiteral("TQB-game.so"),
                                  QStringLiteral("fixture-games/TQB/assets")};
inline const JourneyGame TQKO_GAME{QStringLiteral("TQKO"), QStringLiteral("TQKO-game.so"),
                                   QStringLiteral("fixture-games/TQKO/assets"),
                                   QStringLiteral("tqko")};

struct JourneyLauncher {
    QString name;
    JourneyGame game = TQT_GAME;
    QTemporaryDir dir;
    QProcess process;
    QString snapDir;

    ~JourneyLauncher();
    // Settings of its own and an install of `game` as its tqb game; `more` are command-line
    // options, `env` adds to the environment it and its games get.
    void start(const JourneyServer& server, const QStringList& more, const QProcessEnvironment& env,
               bool pictures);
    void stop();

    QString log() const;
    // The game logs of every runtime session it started, in the order of the session folders.
    QString gameLogs() const;
    // The netplay log the game of `side` ("0", "1" or "w") wrote for that match.
    QString netLog(const QString& side, const QString& match) const;
    QStringList netLogs() const;
    // The netplay log of that match, whichever side this launcher's game played.
    QString netLogOf(const QString& match) const;
    bool logShows(const QString& text) const { return log().contains(text); }
};

class JourneyTest : public testing::Test {
protected:
    void TearDown() override;

    bool startServer(const QStringList& options);
    // A launcher signed in as `name` (ann, bo or cy) with tqb selected. With `pictures` it keeps
    // pictures of its window (--snap-dir) in the artifact folder; a lobby player takes none, as
    // each picture holds the thread that answers the opponent's pings.
    JourneyLauncher& start(const char* name, const QStringList& more,
                           const QProcessEnvironment& env = {}, bool pictures = true,
                           const JourneyGame& game = TQT_GAME);
    // Waits until the launcher's log holds the text; false after `seconds`.
    bool waitFor(const JourneyLauncher& launcher, const QString& text, int seconds);
    bool waitForAll(const QString& text, int seconds);
    // Every log of every launcher, for a failure's message.
    std::string everything();

    JourneyServer server;
    std::list<JourneyLauncher> launchers;
};

// The state text the game logged after each frame of a netplay log (the last line of a frame a
// rollback ran again), by frame: from `marker` on (the test title's text, or edition A's
// " health ").
QMap<int, QString> frameStates(const QString& netLog,
                               QLatin1String marker = QLatin1String(" mode "));
// The match ids the server decided, in order ("match <id> <status> ..." lines).
QStringList decidedMatches(const QString& recorded);

// The options that queue for a game of tqb (or `game`'s) with a real mode and fighter, accepting
// at once.
QStringList queueOptions(const char* kind, const JourneyGame& game = TQT_GAME);
// The last line of `log` that contains `text`, or an empty string.
QString lastLineWith(const QString& log, const QString& text);
