#pragma once

// The command file of the launcher link: one line, a verb and key=value words joined by single
// blanks, Latin-1, one line feed. The runtime splits at any white space and has no quoting, so
// every value is checked here before it can reach a line: display values (player names) have
// white space and control characters turned into "_"; id values (game, mode, match, fighters,
// addresses) that hold white space, a control character, "/", "\" or ".." are refused, because
// the runtime echoes them in status lines that are compared exactly and builds paths from them.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

// The runtime reads at most this many bytes of a command.
inline constexpr int COMMAND_MAX_BYTES = 2047;

enum class CommandValue {
    Id,      // refused when it could split, end or escape the word
    Display, // shown to players: unusable characters become "_"
};

struct CommandWord {
    QString key;
    QString value;
    CommandValue kind = CommandValue::Id;
};

// Joins the verb and the words into one command line. False, with a text for the player in
// `error`, when an id value cannot be carried or the line would exceed COMMAND_MAX_BYTES; the
// refusal is logged once under `logPrefix` (the value itself is not logged).
bool composeCommand(const QString& verb, const QList<CommandWord>& words, QString* line,
                    QString* error = nullptr, const QString& logPrefix = QStringLiteral("match: "));

// A display value with every white-space or control character replaced by "_".
QString sanitizedDisplayValue(const QString& value);

// True when an id value can go into a command line unchanged.
bool usableIdValue(const QString& value);

// The bytes of the command file for a command line: Latin-1 ("?" for other characters) and LF.
QByteArray commandFileBytes(const QString& line);

// The line as it may be logged: every remote=<address> becomes remote=(hidden), and every
// secret=<digits> secret=(hidden).
QString commandForLog(const QString& line);

QString parkCommand();
QString quitCommand();
bool rematchCommand(const QString& matchId, quint64 seed, QString* line, QString* error = nullptr);

// The start line of an online match from the server's match_go message. localPort is the game
// port, delay the input delay; feedAddress is empty without a player-side feed link, secret (hex
// digits, the match's meeting secret) without one.
bool matchStartLine(const QJsonObject& match, int localPort, int delay, const QString& feedAddress,
                    const QString& secret, QString* line, QString* error = nullptr);

// The start line that watches a match from the spectate message; feedAddress may be empty.
bool watchStartLine(const QJsonObject& spectate, const QString& feedAddress, QString* line,
                    QString* error = nullptr);

struct LocalTestStart {
    QString gameId;
    QString mode;
    int side = 1;
    int ownPort = 7001;
    int peerPort = 7002;
    int delay = 1;
    quint32 seed = 0;
    QString p1;
    QString p2;
    QString matchId;
};

// One runtime's line of the two-runtime local test.
bool localTestStartLine(const LocalTestStart& start, QString* line, QString* error = nullptr);
