/*
 * Turns server messages and launcher choices into one-line commands for the game runtime. The
 * start and rematch builders gather an ordered list of CommandWord entries, reading JSON through
 * the small field helpers, and pass it to composeCommand, where values are checked, joined and
 * measured. A refusal there returns false and leaves the caller's line untouched. A finished line
 * can then go through commandFileBytes for the file and through commandForLog for the log. No
 * changing state is kept between calls.
 */
#include "launcher/games/command_file.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QRegularExpression>

#include "launcher/core/launcher_log.h"
#include "launcher/games/rank_words.h"

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("GameProcess", text);
}

// isSpace also catches Unicode blanks such as U+00A0, and Other_Control covers U+0000 to U+001F
// and U+007F to U+009F; the two numeric tests overlap with it.
bool unusableInWord(QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control || c.unicode() < 0x20 ||
           c.unicode() == 0x7F;
}

// A missing key, null or a number all give an empty string. composeCommand still writes the word
// then, for example "match=" with nothing after the sign.
QString stringField(const QJsonObject& message, const char* key) {
    const QJsonValue value = message.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The "-" keeps the word filled when the message names no fighter.
QString fighterField(const QJsonObject& message, const char* key) {
    const QString value = stringField(message, key);
    return value.isEmpty() ? QStringLiteral("-") : value;
}

// toInteger falls back as well when the number is not whole: rounds 2.5 gives the absent value, 3
// gives 3.
qint64 intField(const QJsonObject& message, const char* key, qint64 absent) {
    const QJsonValue value = message.value(QLatin1String(key));
    return value.isDouble() ? value.toInteger(absent) : absent;
}

// Seeds are unsigned 64-bit; JSON numbers above 2^53 arrive as doubles.
QString seedField(const QJsonObject& message) {
    const QJsonValue value = message.value(QStringLiteral("seed"));
    if (!value.isDouble()) {
        return QStringLiteral("0");
    }
    const double number = value.toDouble();
    // Written as a negated comparison so that a NaN would also take this branch. A negative whole
    // number keeps its sign, so -5 gives "-5".
    if (!(number >= 0)) {
        return QString::number(value.toInteger(0));
    }
    // The literal rounds to 2^64 as a double. Converting a value that large to quint64 is
    // undefined in C++, so it is capped at the largest 64-bit number first.
    if (number >= 18446744073709551615.0) {
        return QStringLiteral("18446744073709551615");
    }
    // The cast cuts off a fraction: 7.9 gives "7".
    return QString::number(static_cast<quint64>(number));
}

// Just a real JSON boolean counts; the number 1 or the text "true" gives the absent value.
QString boolField(const QJsonObject& message, const char* key, bool absent) {
    const QJsonValue value = message.value(QLatin1String(key));
    const bool on = value.isBool() ? value.toBool() : absent;
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Titles that rankWordOf answers with an empty word, and titles missing from the message, are
// written as "-".
QString rankWord(const QJsonObject& message, const char* key) {
    const QString slug = rankWordOf(stringField(message, key));
    return slug.isEmpty() ? QStringLiteral("-") : slug;
}

} // namespace

// Replaces character for character, so the length stays the same: "Ann Lee" becomes "Ann_Lee".
// Slashes and dots are kept, unlike in id values.
QString sanitizedDisplayValue(const QString& value) {
    QString out = value;
    for (QChar& c : out) {
        if (unusableInWord(c)) {
            c = QLatin1Char('_');
        }
    }
    return out;
}

// An empty value passes, since the loop has nothing to test. Single dots pass too, which addresses
// need; "a..b" does not.
bool usableIdValue(const QString& value) {
    for (const QChar c : value) {
        if (unusableInWord(c) || c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            return false;
        }
    }
    return !value.contains(QLatin1String(".."));
}

// The words keep the order of the list, and the first unusable id ends the work. Both line and
// error may be null, which lets a caller ask just whether the command can be built.
bool composeCommand(const QString& verb, const QList<CommandWord>& words, QString* line,
                    QString* error, const QString& logPrefix) {
    QString text = verb;
    for (const CommandWord& word : words) {
        QString value = word.value;
        if (word.kind == CommandValue::Display) {
            value = sanitizedDisplayValue(value);
        } else if (!usableIdValue(value)) {
            launcherLog(QStringLiteral("%1%2 line refused: its %3 value cannot be carried")
                            .arg(logPrefix, verb, word.key));
            if (error) {
                *error = tr("The game cannot be started: the %1 value from the server holds a "
                            "blank, a control character, a slash, a backslash or \"..\".")
                             .arg(word.key);
            }
            return false;
        }
        // The verb "rematch" with match m7 and seed 42 grows into "rematch match=m7 seed=42".
        text += QLatin1Char(' ') + word.key + QLatin1Char('=') + value;
    }
    // Measured in Latin-1 because that is what commandFileBytes writes; a UTF-8 count would be too
    // high for accented letters. The line feed is not counted: 2047 bytes pass, 2048 are refused.
    if (text.toLatin1().size() > COMMAND_MAX_BYTES) {
        launcherLog(QStringLiteral("%1%2 line refused: %3 bytes, the game reads at most %4")
                        .arg(logPrefix, verb)
                        .arg(text.toLatin1().size())
                        .arg(COMMAND_MAX_BYTES));
        if (error) {
            *error = tr("The game cannot be started: its start line would be longer than %1 "
                        "bytes.")
                         .arg(COMMAND_MAX_BYTES);
        }
        return false;
    }
    if (line) {
        *line = text;
    }
    return true;
}

QByteArray commandFileBytes(const QString& line) {
    QByteArray bytes = line.toLatin1();
    bytes.append('\n');
    return bytes;
}

// \S+ runs to the next blank, which is the end of the value because composeCommand lets no white
// space into one. "secret=ab12 p1=-" becomes "secret=(hidden) p1=-".
QString commandForLog(const QString& line) {
    static const QRegularExpression remote(QStringLiteral("\\bremote=\\S+"));
    static const QRegularExpression secret(QStringLiteral("\\bsecret=\\S+"));
    QString out = line;
    out.replace(remote, QStringLiteral("remote=(hidden)"));
    out.replace(secret, QStringLiteral("secret=(hidden)"));
    return out;
}

QString parkCommand() {
    return QStringLiteral("park");
}

QString quitCommand() {
    return QStringLiteral("quit");
}

// The seed comes as a quint64 and is printed directly, so it skips the double conversion of
// seedField.
bool rematchCommand(const QString& matchId, quint64 seed, QString* line, QString* error) {
    return composeCommand(
        QStringLiteral("rematch"),
        {{QStringLiteral("match"), matchId}, {QStringLiteral("seed"), QString::number(seed)}}, line,
        error);
}

// Some words differ from the message's keys: death_traps becomes traps, p1_title becomes p1_rank.
// Without a value in the message, side is 0, rounds 3, ranked off and traps on.
bool matchStartLine(const QJsonObject& match, int localPort, int delay, const QString& feedAddress,
                    const QString& secret, QString* line, QString* error) {
    QList<CommandWord> words = {
        {QStringLiteral("game"), stringField(match, "game")},
        {QStringLiteral("mode"), stringField(match, "mode")},
        {QStringLiteral("side"), QString::number(intField(match, "side", 0))},
        {QStringLiteral("local_port"), QString::number(localPort)},
        {QStringLiteral("remote"), stringField(match, "remote")},
        {QStringLiteral("delay"), QString::number(delay)},
        {QStringLiteral("seed"), seedField(match)},
        {QStringLiteral("p1"), fighterField(match, "p1")},
        {QStringLiteral("p2"), fighterField(match, "p2")},
        {QStringLiteral("rounds"), QString::number(intField(match, "rounds", 3))},
        {QStringLiteral("ranked"), boolField(match, "ranked", false)},
        {QStringLiteral("traps"), boolField(match, "death_traps", true)},
        {QStringLiteral("match"), stringField(match, "match")},
        {QStringLiteral("p1_name"), stringField(match, "p1_name"), CommandValue::Display},
        {QStringLiteral("p2_name"), stringField(match, "p2_name"), CommandValue::Display},
        {QStringLiteral("p1_rank"), rankWord(match, "p1_title")},
        {QStringLiteral("p2_rank"), rankWord(match, "p2_title")},
    };
    // An empty feed address or secret leaves its word out altogether instead of writing it without
    // a value.
    if (!feedAddress.isEmpty()) {
        words.append({QStringLiteral("feed"), feedAddress});
    }
    if (!secret.isEmpty()) {
        words.append({QStringLiteral("secret"), secret});
    }
    return composeCommand(QStringLiteral("start"), words, line, error);
}

// Differs from a player's line: watch=1 stands in place of side, ports and delay, ranked is 0
// whatever the message says, and the feed word is written even when the address is empty.
bool watchStartLine(const QJsonObject& spectate, const QString& feedAddress, QString* line,
                    QString* error) {
    const QList<CommandWord> words = {
        {QStringLiteral("game"), stringField(spectate, "game")},
        {QStringLiteral("mode"), stringField(spectate, "mode")},
        {QStringLiteral("watch"), QStringLiteral("1")},
        {QStringLiteral("feed"), feedAddress},
        {QStringLiteral("seed"), seedField(spectate)},
        {QStringLiteral("p1"), fighterField(spectate, "p1")},
        {QStringLiteral("p2"), fighterField(spectate, "p2")},
        {QStringLiteral("rounds"), QString::number(intField(spectate, "rounds", 3))},
        {QStringLiteral("traps"), boolField(spectate, "death_traps", true)},
        {QStringLiteral("ranked"), QStringLiteral("0")},
        {QStringLiteral("match"), stringField(spectate, "match")},
        {QStringLiteral("p1_name"), stringField(spectate, "p1_name"), CommandValue::Display},
        {QStringLiteral("p2_name"), stringField(spectate, "p2_name"), CommandValue::Display},
        {QStringLiteral("p1_rank"), rankWord(spectate, "p1_title")},
        {QStringLiteral("p2_rank"), rankWord(spectate, "p2_title")},
    };
    return composeCommand(QStringLiteral("start"), words, line, error);
}

// The two runtimes meet over the loopback address, so their two calls need the ports exchanged:
// own 7001 and peer 7002 for one, own 7002 and peer 7001 for the other. Fighters are taken as
// given, without the "-" fallback.
bool localTestStartLine(const LocalTestStart& start, QString* line, QString* error) {
    const QList<CommandWord> words = {
        {QStringLiteral("game"), start.gameId},
        {QStringLiteral("mode"), start.mode},
        {QStringLiteral("side"), QString::number(start.side)},
        {QStringLiteral("local_port"), QString::number(start.ownPort)},
        {QStringLiteral("remote"), QStringLiteral("127.0.0.1:%1").arg(start.peerPort)},
        {QStringLiteral("delay"), QString::number(start.delay)},
        {QStringLiteral("seed"), QString::number(start.seed)},
        {QStringLiteral("p1"), start.p1},
        {QStringLiteral("p2"), start.p2},
        {QStringLiteral("rounds"), QStringLiteral("3")},
        {QStringLiteral("ranked"), QStringLiteral("0")},
        {QStringLiteral("match"), start.matchId},
    };
    return composeCommand(QStringLiteral("start"), words, line, error,
                          QStringLiteral("match: local test "));
}
