#pragma once

// Online and local play: searches, found matches, runtimes and series. This version keeps the
// interface the window wires up and stays Idle; it has the crash watch, the exit, crash and desync
// reports and the game-file hashing that its runtimes use.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class GameProcess;
class ServerClient;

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

    // Connecting, Starting, Playing, Reporting, Finishing or Watching: a game is on.
    static bool isMatchPhase(Phase phase);

    // A search as the queue page fills it; the controller keeps the last accepted one.
    struct QueueRequest {
        QString game;
        QString mode;
        QString region;
        QString character; // empty: picked in the game
        bool ranked = false;
        bool strict = false;
        int maxPing = 0; // ms, 0 any
        int delay = 2;   // frames
        bool deathTraps = true;
    };

    explicit MatchController(ServerClient* server, QObject* parent = nullptr);
    ~MatchController() override;

    Phase phase() const { return m_phase; }
    QString phaseText() const { return m_phaseText; }
    // The runtime slots; null while nothing runs.
    GameProcess* matchRuntime() const { return nullptr; }
    GameProcess* soloRuntime() const { return nullptr; }
    bool soloIsPractice() const { return false; }
    bool soloIsVersus() const { return false; }
    QueueRequest searchRequest() const { return m_search; }
    qint64 searchSeconds() const { return 0; }
    int pingWidening() const { return 0; }
    QJsonObject seriesMessage() const { return QJsonObject(); }
    int serverRtt() const { return -1; }
    // The ping part of a found match's connection text; empty when nothing is known.
    static QString describeOpponentConnection(const QJsonObject& found);
    GameProcess* localRuntime(int n) const;
    bool codePrepQueued() const { return false; }
    // The last "queued" answer of the current search, and the fighter it asked for.
    QJsonObject lastQueued() const { return m_lastQueued; }
    QString searchCharacter() const { return m_searchCharacter; }

    bool startSolo(const QString& gameId, QString* error, bool practice, bool versus);
    bool startLocalTest(const QString& gameId, const QString& mode, const QString& fighter1,
                        const QString& fighter2, QString* error);
    bool joinQueue(const QueueRequest& request, QString* error);
    void leaveQueue();
    void stopSolo();
    void stopLocalTest();
    void stopWatching();
    void seriesReady(bool ready, const QString& choice);
    void acceptMatch();
    void declineMatch();
    void checkNewExecutables();
    void shutdown();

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

signals:
    void phaseChanged(MatchController::Phase phase, const QString& text);
    void matchFound(const QJsonObject& found);
    void matchCancelled(const QString& reason, bool requeued);
    void seriesChanged(const QJsonObject& series);
    void matchFinished(const QJsonObject& result);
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
    void scanGameLogForCrash(const CrashWatch& watch, int exitCode, bool crashed);
    void log(const QString& text);

    ServerClient* m_server;
    Phase m_phase = Idle;
    QString m_phaseText;
    QueueRequest m_search;
    QJsonObject m_lastQueued;
    QString m_searchCharacter;
    QJsonObject m_go; // the go message of the current match
    QHash<QString, QString> m_namesAndSizes;
};
