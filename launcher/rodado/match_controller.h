#pragma once

// The phases of online and local play and their face to the pages: searches, found matches, the
// match runtime that plays them, results and series, and the code preparation. The route to the
// opponent is a MatchRoute's, watching a WatchSession's, single player and the local test a
// SoloPlay's; each reports back through its signals. GUI thread only.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "launcher/core/window_helpers.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"

class FeedLink;
class GameProcess;
class MatchRoute;
class ServerClient;
class SoloPlay;
class WatchSession;

class MatchController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MatchController)

public:
    enum Phase {
        Idle = 0,
        Searching = 1,
        Found = 2,
        Connecting = 3,
        Starting = 4,
        Playing = 5,
        Reporting = 6,
        Finishing = 7,
        Solo = 8,
        LocalTest = 9,
        Watching = 10,
    };
    Q_ENUM(Phase)

    // The search the queue page asks for.
    struct QueueRequest {
        QString game;
        QString mode;
        QString region;
        QString character; // empty: picked in the game
        bool ranked = false;
        bool strict = false;
        int maxPing = 0; // ms; 0 is any ping
        int delay = 2;   // frames
        bool deathTraps = true;
    };

    // Timer intervals; tests shorten them.
    struct Timing {
        int resultMs = 10000;
        int searchTickMs = 15000;
        int finishMs = 45000;
        int watchStartMs = 360000;
        int watchEndMs = 15000;
        int startMs = 60000;
        int startPickMs = 300000; // a fighter is picked in the game
        int portRetryMs = 100;
        int closeDeleteMs = 6000;
        int feedCloseMs = 1500;
    };

    // Connecting, Starting, Playing, Reporting, Finishing or Watching: a game is on.
    static bool isMatchPhase(Phase phase);

    explicit MatchController(ServerClient* server, QObject* parent = nullptr);
    ~MatchController() override;

    Phase phase() const { return m_phase; }
    QString phaseText() const { return m_phaseText; }
    QueueRequest searchRequest() const { return m_search; }
    // The runtime slots; null while nothing runs.
    GameProcess* matchRuntime() const { return m_matchRuntime; }
    GameProcess* soloRuntime() const;
    bool soloIsPractice() const;
    bool soloIsVersus() const;
    bool soloOnStandby() const;
    GameProcess* localRuntime(int n) const;
    bool codePrepQueued() const { return !m_prepareQueue.isEmpty(); }
    // The last "queued" answer of the current search, and the fighter it asked for.
    QJsonObject lastQueued() const { return m_lastQueued; }
    QString searchCharacter() const { return m_search.character; }
    QJsonObject seriesMessage() const { return m_series; }
    QJsonObject foundMessage() const { return m_found; }
    // Feed bytes kept for a queued watch request.
    qsizetype feedBacklogBytes(const QString& match) const;

    // Search and match set-up.
    bool joinQueue(const QueueRequest& request, QString* error = nullptr);
    void leaveQueue();
    void acceptMatch();
    void declineMatch();
    void forgetMatchGame();
    qint64 searchSeconds() const;
    int pingWidening() const;
    int serverRtt() const;

    // Series between games: the player's answer ("rematch" or an option of the queue page).
    void seriesReady(bool ready, const QString& choice);

    // Single player, practice, versus, the local test, lobbies and watching. A match runtime in
    // the way is closed first: then the game opens once it has exited (or after 3 s), and true
    // means the start is under way; a later refusal goes to the log.
    bool startSolo(const QString& gameId, QString* error, bool practice, bool versus);
    void stopSolo();
    bool startLocalTest(const QString& gameId, const QString& mode, const QString& fighter1,
                        const QString& fighter2, QString* error);
    void stopLocalTest();
    // The lobby's runtime, opened (or reused) and kept for its matches.
    bool useGame(const QString& gameId, QString* error);
    void stopWatching();
    // False with the player's text while the game waits for its code preparation.
    bool checkPrepared(const QString& gameId, QString* error);
    // Queues every game whose runtime changed since its code was built and prepares them one
    // after another; true while a preparation is queued or running.
    bool checkNewExecutables();
    QString gameStatusText() const;
    // A status line of the match's game (and whether it waits on a question) in words for the
    // player: "in a match against bo", "asking a question".
    QString gameStatusWords(const QString& line, bool asking) const;

    void shutdown();

    // Texts of the found match (the match-found dialog and the log).
    static QString connectionText(const QJsonObject& found);
    static QString describeOpponentConnection(const QJsonObject& found);
    // Input delay frames for a match_go: the server's, raised for the ping with auto delay on.
    static int inputDelayFor(const QJsonObject& go);
    static QString cancelReasonText(const QString& reason);

    // The start lines; false with the builder's text for the player.
    bool matchStartLine(const QJsonObject& go, QString* line, QString* error) const;
    bool watchStartLine(const QJsonObject& spectate, QString* line, QString* error) const;

    // The crash watch of one runtime; attached before any other connection to its status.
    void watchProcess(GameProcess* runtime, const QString& kind);
    // The exit reason sent as "exit" of a result: "crash", "asked to leave N", "shut down",
    // "relaunched", "window closed" or "ended from outside".
    static QString describeExit(const QString& sessionDir);
    static QStringList gameLogTail(const QString& sessionDir, int count);
    static QStringList desyncLines(const QString& sessionDir);
    // After a runtime reported a desync: the report follows 1500 ms later.
    void onDesync(int frame);
    void sendDesyncReport(const QString& matchId, const QString& gameId, const QString& sessionDir,
                          int frame);
    QString gameFilesSummary(const QString& gameId);

    void setTiming(const Timing& timing);
    // The game port this controller uses instead of the setting (two controllers in one test).
    void setGamePort(int port);
    int gamePort() const;
    MatchRoute* route() const { return m_route; }

signals:
    void phaseChanged(MatchController::Phase phase, const QString& text);
    void matchFound(const QJsonObject& found);
    void matchCancelled(const QString& reason, bool requeued);
    void matchStarted(const QJsonObject& go);
    void matchFinished(const QJsonObject& result);
    void seriesChanged(const QJsonObject& series);
    void gameStatusChanged(const QString& text);
    void soloStarted();
    void soloResumed();
    void gameShown();
    void codePrepChanged(const QString& text, bool done);
    void logLine(const QString& text);

private:
    struct CrashWatch {
        GameProcess* runtime = nullptr;
        QString kind;
        std::shared_ptr<Phase> phase;
    };

    // The stored messages read through their records.
    protocol::MatchFound foundRecord() const;
    protocol::MatchGo goRecord() const;
    protocol::Series seriesRecord() const;

    // Phases, search and set-up.
    void setPhase(Phase phase, const QString& text);
    void log(const QString& text);
    void onServerStateChanged(int state);
    void onSearchTick();
    void runWhenGamePortBound(const std::function<void()>& action, int tries);
    void onMatchFound(const QJsonObject& message, const QString& match);
    void closeMatchGame(const QString& text);
    void closeSoloGame(const QString& text);
    void endLocalTest(const QString& text);
    QString opponentLabel() const;
    void scheduleDelete(GameProcess* runtime);

    // Server messages.
    void onServerMessage(const QJsonObject& message);
    void onMatchGo(const QJsonObject& message);
    void onSeriesMessage(const QJsonObject& message);
    void onSpectateMessage(const QString& type, const QJsonObject& message);
    void deliverHeldStartLine();

    // The ping report of the route found.
    void onRouteReady(bool ok, int rttMs, const QString& remote, const QString& via);

    // The running match, results and series.
    GameProcess* openGame(const QString& gameId, QString* error);
    GameProcess* openMatchGame(const protocol::MatchFound& found, QString* error);
    bool needsFreshGame(const protocol::MatchFound& found) const;
    void onGameStatus(const QString& line);
    void onGameClosed();
    void onGameExitedInMatch();
    void onStartTimeout();
    // A result of this outcome and no other fields.
    static protocol::Result outcome(const QString& what);
    void reportResult(protocol::Result result);
    void onLoggedIn();
    void onMatchOver();
    void onFinishTimer();
    void parkGame(const QString& text);
    void seriesChoice();
    void resumeStandby();
    void closeLeftLobbyGame();
    void backToPractice();
    void searchAgain();
    void freezeMatchGame();
    void sendFeed(const QString& matchId, const QByteArray& packets);
    void closeFeed();
    bool runtimeIsReady(const GameProcess* runtime) const;

    // Single player, the match runtime set aside, watching and preparation.
    struct SoloStart {
        QString gameId;
        bool practice = false;
        bool versus = false;
        bool forWait = false; // practice opened for the search
    };
    bool launchSolo(const SoloStart& start, QString* error);
    // Goes on with the start waiting for the old match runtime, once it exited or at the deadline.
    void finishSoloStart();
    // Marks the single-player game, or the one about to open, as opened for the search.
    void markSoloForWait();
    void onSoloClosed(const QString& text);
    void thawMatchGame();
    void openPlayerFeed(const protocol::MatchGo& go);
    void watchMatch();
    void prepareGames();
    void onPrepareFinished(GameProcess* runtime, const QString& gameId, int exitCode, bool crashed);

    // Exits, crashes and desyncs.
    void scanGameLogForCrash(const CrashWatch& watch, int exitCode, bool crashed);

    ServerClient* m_server;
    MatchRoute* m_route;
    WatchSession* m_watch;
    SoloPlay* m_solo;
    Timing m_timing;

    GameProcess* m_matchRuntime = nullptr;
    bool m_playedMatch = false;
    QString m_lastMatchLabel;
    bool m_matchFrozen = false;
    QList<WindowHandle> m_matchWindows;
    bool m_showWhenReady = false;
    bool m_lobbyLeft = false;
    bool m_lobbyLeftLogged = false;
    QPointer<GameProcess> m_lobbyRuntime;
    QString m_practiceGame;
    bool m_searchAgain = false;

    Phase m_phase = Idle;
    QString m_phaseText;
    QueueRequest m_search;
    QJsonObject m_found;
    QJsonObject m_peer; // the last match_peer of the found match
    QJsonObject m_go;
    std::optional<protocol::Result> m_storedResult;
    QJsonObject m_series;
    QString m_pendingStartLine;
    bool m_resultSent = false;
    bool m_pendingSeriesReady = false;
    QString m_seriesChoice = QStringLiteral("rematch");
    QElapsedTimer m_searchClock;
    std::optional<protocol::PingWiden> m_pingWiden;
    QJsonObject m_lastQueued;

    QTimer m_resultTimer;
    QTimer m_searchTickTimer;
    QTimer m_startTimer;
    QTimer m_finishTimer;

    FeedLink* m_playerFeed = nullptr;
    QString m_finishText;

    QStringList m_prepareQueue;
    int m_prepareTotal = 0;
    QStringList m_prepareFailures;

    QHash<QString, QString> m_namesAndSizes;

    std::optional<SoloStart> m_soloStart;
    QPointer<GameProcess> m_closingRuntime;
    QTimer m_soloStartTimer;
};
