#pragma once

// The games played without the server: single player, practice and versus in one runtime (set
// aside, frozen, while a match plays over it), and the local test, two runtimes playing each
// other on this machine. It owns those runtimes and tells the controller what became of them;
// the phases are the controller's. GUI thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "launcher/core/window_helpers.h"
#include "launcher/games/game_process.h"

// A local test's result line ("result winner=1 p1_rounds=2 p2_rounds=1 ...") in words: "Player 1
// won 2–1 with <fighter 1> against <fighter 2>", the fighters named only when known.
QString localResultWords(const QString& result, const QString& fighter1, const QString& fighter2);

class SoloPlay final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoloPlay)

public:
    explicit SoloPlay(QObject* parent = nullptr);
    ~SoloPlay() override;

    // The single-player runtime; null while none runs.
    GameProcess* runtime() const { return m_runtime; }
    bool isPractice() const { return m_runtime && m_practice; }
    bool isVersus() const { return m_runtime && m_versus; }
    bool onStandby() const { return m_standby; }
    // A runtime that plays now (not set aside for a match).
    bool isPlaying() const { return m_runtime && !m_standby; }
    // The practice was opened for the wait of a search.
    bool openedForWait() const { return m_openedForWait; }
    void setOpenedForWait(bool forWait) { m_openedForWait = forWait; }
    QString kindText() const;
    QString phaseText() const;

    // Starts the single-player runtime of `gameId`; false with the error.
    bool start(const QString& gameId, bool practice, bool versus, QString* error);
    void stop();
    // Hands over the runtime (thawed, no longer watched here) for the caller to close.
    GameProcess* take();
    // Freezes the runtime while a match plays, and back.
    void setStandby();
    void thaw();

    // The local test: instance 1 or 2, null while it does not run.
    GameProcess* localRuntime(int n) const;
    bool localTestRuns() const { return m_local[0] || m_local[1]; }
    // Starts both instances with their start lines held until both are ready; false with the
    // error (the instances that started are left for takeLocalTest).
    bool startLocalTest(const QString& gameId, const QString& mode, const QString& fighter1,
                        const QString& fighter2, QString* error);
    // Both results must come within `limitMs`.
    void armLocalTest(int limitMs);
    // Ends the local test's time limit and hands over its instances (no longer watched here) for
    // the caller to close.
    QList<GameProcess*> takeLocalTest();
    int localTestLimitSeconds() const { return m_localTestTimer.interval() / 1000; }
    QStringList localTestLogs() const;
    QString localStatusText() const;

signals:
    // A runtime was made, before it starts: `kind` names what it plays.
    void created(GameProcess* runtime, const QString& kind);
    // The single-player runtime exited by itself.
    void closed(const QString& text);
    void localTestProgress(const QString& text);
    void localTestFailed(const QString& text);
    void localTestTimedOut();
    // Both instances exited.
    void localTestExited();
    void localStatusChanged();
    void logLine(const QString& text);

private:
    void onClosed(GameProcess* runtime);
    void onLocalStatus();
    static bool localTestStartLine(int instance, const QString& gameId, const QString& mode,
                                   const QString& fighter1, const QString& fighter2, quint32 seed,
                                   const QString& matchId, QString* line, QString* error);

    GameProcess* m_runtime = nullptr;
    bool m_practice = false;
    bool m_versus = false;
    bool m_standby = false;
    bool m_openedForWait = false;
    QList<WindowHandle> m_standbyWindows;

    GameProcess* m_local[2] = {nullptr, nullptr};
    QString m_localStartLines[2];
    QString m_localResults[2];
    QString m_localFighters[2]; // display names, empty when the game picks
    QTimer m_localTestTimer;
};
