#pragma once

// Whole launcher processes against the stand-in server program, for the command-line automation
// tests: each launcher has settings of its own, the fake runtime as its game and offscreen
// windows; the server has the accounts ann, bo and cy (passwords pass-<name>).
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <list>

struct Launcher {
    QString name;
    QTemporaryDir dir;
    QProcess process;

    ~Launcher();

    QString log() const;
    // Settings of its own, with the fake runtime installed as the game; `env` adds to the
    // runtime's environment.
    void start(const QString& address, const QString& fingerprint, const QStringList& more,
               const QProcessEnvironment& env);
};

class CliTest : public testing::Test {
protected:
    void TearDown() override;
    // Starts the server (once, with `serverArguments`) and then a launcher signed in as `name`.
    Launcher& start(const char* name, const QStringList& more, const QProcessEnvironment& env = {});
    // Waits until every launcher's log holds the text.
    bool waitForAll(const QString& text, int timeoutMs);

    QStringList serverArguments;
    QProcess server;
    QString address;
    QString fingerprint;
    std::list<Launcher> launchers;

private:
    void startServer();
};
