#pragma once

// The launcher's handle on one runtime child process: the session folder, the environment, the
// command file it writes and the status file it polls, and the end of the process.

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

class GameProcess final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GameProcess)

public:
    // Intervals of the link; tests shorten them.
    struct Timing {
        int pollMs = 100;
        int holdMs = 2000;     // an untaken command younger than this is not overwritten
        int stopKillMs = 5000; // a runtime asked to stop is killed after this
        int startWaitMs = 10000;
    };

    GameProcess(const QString& gameId, int instance, QObject* parent = nullptr);
    ~GameProcess() override;

    // Starts the runtime program `exe`; false with a text for the player in *error.
    bool start(const QString& exe, QString* error, bool linked = true);

    QString gameId() const { return m_gameId; }
    int instance() const { return m_instance; }
    QString sessionDir() const { return m_sessionDir; }
    QString status() const { return m_status; }
    // The game shows the player a question and waits for the answer (its "question: " log lines).
    bool asking() const { return m_asking; }
    QString statusWord() const;
    int exitCode() const { return m_exitCode; }
    QMap<QString, QString>& extraEnvironment() { return m_extraEnvironment; }
    QStringList& extraArguments() { return m_extraArguments; }

    // Sends now, or holds the command while the last one is untaken and young (one held at most).
    void sendCommand(const QString& command);
    // Writes the command file at once.
    void writeCommand(const QString& command);
    void pollStatus();
    // Asks the runtime to end ("quit" when linked) and kills it when it does not.
    void stop();
    void kill();
    bool isRunning() const;
    qint64 processId() const;

    void setTiming(const Timing& timing);

    // The environment variable that holds the automation password; never passed to a runtime.
    static void setPasswordVariable(const QString& name);

signals:
    void statusChanged(const QString& line);
    void outputLine(const QString& line);
    void askingChanged(bool asking);
    void exited(int exitCode, bool crashed);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void readOutput();
    void noteQuestion(const QString& line);
    void setAsking(bool asking);
    QProcessEnvironment runtimeEnvironment(bool linked) const;
    void setStatus(const QString& line);
    QString logPrefix() const;
    // Background mode: the runtime's first window goes to the task bar, unfocused.
    void minimizeFirstWindow();

    QString m_gameId;
    int m_instance = 1;
    QProcess* m_process = nullptr;
    QTimer m_pollTimer;
    QString m_sessionDir;
    QString m_commandFile;
    QString m_statusFile;
    QString m_status;
    QString m_pendingCommand;
    QElapsedTimer m_lastWrite;
    bool m_linked = true;
    bool m_stopping = false;
    int m_exitCode = 0;
    QByteArray m_outputBuffer;
    bool m_asking = false;
    QMap<QString, QString> m_extraEnvironment;
    QStringList m_extraArguments;
    Timing m_timing;
    QTimer m_firstWindowTimer;
    QElapsedTimer m_firstWindowClock;
};
