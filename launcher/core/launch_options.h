#pragma once

// The launcher's command line: its options, and their values as the run reads them.

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The parsed command line, built once by main and copied by the main window. Empty strings,
// false, and -1 (autoAcceptSeconds, cancelSearchSeconds) or 0 (leave-in-match, rate, rematches)
// mean "not given".
struct LaunchOptions {
    QString server;
    QString fingerprint;
    QString user;
    QString passwordEnv = QStringLiteral("BRUX_DEV_PASSWORD");
    bool registerAccount = false;
    QString queue;
    QString game;
    QString mode;
    QString character;
    QString page;
    int autoAcceptSeconds = -1;
    int cancelSearchSeconds = -1;
    bool localTest = false;
    QString extractImage;
    QString lobby;
    QString lobbyName;
    QString lobbyCodeFile;
    int lobbyMatches = 1;
    bool leaveLobby = false;
    int leaveLobbyInMatchSeconds = 0;
    bool koth = false;
    int rate = 0;
    QString snapDir;
    int rematches = 0;
    QStringList rematchChoices;
    bool leaveSeries = false;
    bool solo = false;
    QString practice;
    QString searchAgain;
    QString deathTraps;
    bool upnpProbe = false;
    QString updatedFrom;
    bool autoUpdate = false;
};

// The parser of the launcher's command line: description, help, version and the 37 options in
// the order of the help output.
void addLaunchOptions(QCommandLineParser& parser);
// --help, --version, --jukebox or --jukebox-loops: the run prints and ends without a window.
bool consoleOptionGiven(const QCommandLineParser& parser);
// Those options as "--name", in that order.
QStringList consoleOptionNames();
// The given options ("--name") that no code of this version acts on yet, in the help's order.
QStringList unavailableOptions(const QCommandLineParser& parser);
// Empty, or the line that refuses a --page naming no page (and lists the pages).
QString pageOptionProblem(const QCommandLineParser& parser);
// Options that main consumes itself.
QString configOption(const QCommandLineParser& parser);
bool hasUpdatedOption(const QCommandLineParser& parser);
// The record for the main window, with each option's bounds applied.
LaunchOptions readLaunchOptions(const QCommandLineParser& parser);
