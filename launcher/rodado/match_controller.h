#pragma once

// Online and local play: searches, found matches, runtimes and series. This version keeps the
// interface the window wires up and stays Idle: it starts nothing and emits nothing.

#include <QJsonObject>
#include <QObject>
#include <QString>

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

    explicit MatchController(ServerClient* server, QObject* parent = nullptr);
    ~MatchController() override;

    Phase phase() const { return m_phase; }
    QString phaseText() const { return m_phaseText; }
    // The runtime slots; null while nothing runs.
    GameProcess* matchRuntime() const { return nullptr; }
    GameProcess* soloRuntime() const { return nullptr; }
    bool soloIsPractice() const { return false; }
    GameProcess* localRuntime(int n) const;
    bool codePrepQueued() const { return false; }
    // The last "queued" answer of the current search, and the fighter it asked for.
    QJsonObject lastQueued() const { return m_lastQueued; }
    QString searchCharacter() const { return m_searchCharacter; }

    bool startSolo(const QString& gameId, QString* error, bool practice, bool versus);
    bool startLocalTest(const QString& gameId, const QString& mode, const QString& fighter1,
                        const QString& fighter2, QString* error);
    void leaveQueue();
    void stopWatching();
    void seriesReady(bool ready, const QString& choice);
    void acceptMatch();
    void declineMatch();
    void checkNewExecutables();
    void shutdown();

signals:
    void phaseChanged(MatchController::Phase phase, const QString& text);
    void matchFound(const QJsonObject& found);
    void matchCancelled(const QString& reason, bool requeued);
    void seriesChanged(const QJsonObject& series);
    void gameStatusChanged(const QString& text);
    void soloStarted();
    void soloResumed();
    void gameShown();
    void codePrepChanged(const QString& text, bool done);

private:
    ServerClient* m_server;
    Phase m_phase = Idle;
    QString m_phaseText;
    QJsonObject m_lastQueued;
    QString m_searchCharacter;
};
