/*
 * Turns the bytes of a game log into the short texts a report needs: why the runtime ended, its
 * crash details, its last lines and the course of a match. Callers read a bounded head or tail,
 * and the finders split those bytes into lines, mostly searching backwards so that the latest
 * event counts. The shared patterns mask addresses, user folders and unprintable characters; apart
 * from such static tables nothing is kept between calls.
 */
#include "launcher/rodado/game_log.h"

#include <QFile>
#include <QRegularExpression>

namespace {

constexpr int SCRUBBED_LINE_CHARS = 200;
constexpr int MATCH_LINES_KEPT = 36;

const QRegularExpression& ipv4Pattern() {
    static const QRegularExpression pattern(QStringLiteral("\\b\\d{1,3}(\\.\\d{1,3}){3}\\b"));
    return pattern;
}

// "C:\Users\name", "c:/users/name" and "/home/name": the name ends at a separator or line end.
const QRegularExpression& userFolderPattern() {
    // The first group keeps the drive and folder, so C:\Users\name\a.log becomes C:\Users\*\a.log.
    // Line breaks end the name, so that scrubbing a whole log can't run on into the next line.
    static const QRegularExpression pattern(
        QStringLiteral("([A-Za-z]:[\\\\/](?i:users)[\\\\/]|/home/)[^\\\\/\\r\\n]+"));
    return pattern;
}

const QRegularExpression& unprintablePattern() {
    static const QRegularExpression pattern(QStringLiteral("[^\\x20-\\x7E]"));
    return pattern;
}

bool matchLineKept(const QByteArray& line) {
    static const QByteArray fragments[] = {"netplay:",         "link:",  "autopilot: this player",
                                           "picked character", "error:", "warning:"};
    // Per-frame netplay lines would crowd out the rest, so they are dropped even when they also
    // hold a wanted fragment.
    static const QRegularExpression chatter(QStringLiteral("netplay: frame \\d+: "));
    bool wanted = false;
    for (const QByteArray& fragment : fragments) {
        wanted = wanted || line.contains(fragment);
    }
    return wanted && !chatter.match(QString::fromLatin1(line)).hasMatch();
}

// Without a desync line the start and end are kept: 50 lines become the first 22 plus the last 14.
// Otherwise the first desync line and what follows take up to 28 places and lines from the start
// fill the rest: 8 + 28 for index 10 of 50, 26 + 10 for index 40.
QStringList trimMatchLines(const QStringList& kept) {
    if (kept.size() <= MATCH_LINES_KEPT) {
        return kept;
    }
    qsizetype desync = -1;
    for (qsizetype i = 0; i < kept.size() && desync < 0; ++i) {
        if (kept[i].contains(QLatin1String("DESYNC at frame"))) {
            desync = i;
        }
    }
    if (desync < 0) {
        return kept.mid(0, 22) + kept.mid(kept.size() - 14);
    }
    const QStringList tail = kept.mid(desync, 28);
    return kept.mid(0, qMin(MATCH_LINES_KEPT - tail.size(), desync)) + tail;
}

} // namespace

QByteArray readLogTail(const QString& path, qint64 maxBytes, bool* opened) {
    QFile file(path);
    const bool open = file.open(QIODevice::ReadOnly);
    if (opened) {
        *opened = open;
    }
    if (!open) {
        return {};
    }
    // The tail can begin in the middle of a line.
    if (file.size() > maxBytes) {
        file.seek(file.size() - maxBytes);
    }
    return file.read(maxBytes);
}

QByteArray readLogHead(const QString& path, qint64 maxBytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(maxBytes) : QByteArray();
}

QList<QByteArray> splitLogLines(const QByteArray& bytes) {
    return bytes.isEmpty() ? QList<QByteArray>() : bytes.split('\n');
}

QString scrubPersonal(QString text) {
    text.replace(ipv4Pattern(), QStringLiteral("x.x.x.x"));
    text.replace(userFolderPattern(), QStringLiteral("\\1*"));
    return text;
}

// Latin-1 gives one character per byte, so a multi-byte character becomes several question marks.
// The cut comes last: cutting first could split an address at the limit and leave a piece the
// pattern misses.
QString scrubLogLine(const QByteArray& line) {
    QString text = QString::fromLatin1(line).trimmed();
    text.replace(unprintablePattern(), QStringLiteral("?"));
    return scrubPersonal(text).left(SCRUBBED_LINE_CHARS);
}

// Decoded as UTF-8, unlike scrubLogLine, so that non-ASCII text stays readable in the report.
QByteArray scrubReportText(const QByteArray& bytes) {
    return scrubPersonal(QString::fromUtf8(bytes)).toUtf8();
}

QString exitReasonFromLog(const QByteArray& tail) {
    static const QRegularExpression leave(
        QStringLiteral("asked to leave \\(HalReturnToFirmware (\\d+)\\)"));
    const QList<QByteArray> lines = splitLogLines(tail);
    qsizetype end = lines.size();
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].contains("Exit (")) {
            end = i;
            break;
        }
    }
    // Looks at no more than 80 lines before end, nearest first, so an older cause further up is
    // not taken for this exit. With the Exit line at index 500 it checks 499 down to 420.
    for (qsizetype i = end - 1; i >= 0 && i >= end - 80; --i) {
        const QByteArray& line = lines[i];
        if (line.contains("crash: ")) {
            return QStringLiteral("crash");
        }
        const QRegularExpressionMatch match = leave.match(QString::fromLatin1(line));
        if (match.hasMatch()) {
            return QStringLiteral("asked to leave %1").arg(match.captured(1));
        }
        if (line.contains("asked to shut down")) {
            return QStringLiteral("shut down");
        }
        if (line.contains("relaunching into")) {
            return QStringLiteral("relaunched");
        }
    }
    // With no cause found, an Exit line means a closed window. A log without one, even an empty
    // log, gives the other answer.
    return end < lines.size() ? QStringLiteral("window closed")
                              : QStringLiteral("ended from outside");
}

QStringList tailLines(const QByteArray& tail, int count) {
    QStringList kept;
    for (const QByteArray& line : splitLogLines(tail)) {
        if (!line.trimmed().isEmpty()) {
            kept.append(scrubLogLine(line));
        }
    }
    return kept.mid(qMax<qsizetype>(0, kept.size() - count));
}

// Combines three signs: a crash line, a hang line and the exit itself. Codes 0 and -1 skip the
// log, so they are reported only when crashed is set.
CrashFinding findCrash(const QByteArray& tail, int exitCode, bool crashed) {
    CrashFinding finding;
    QString text;
    bool hang = false;
    if (exitCode != 0 && exitCode != -1) {
        const QList<QByteArray> lines = splitLogLines(tail);
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const qsizetype at = lines[i].indexOf("crash: ");
            // The report's own line follows the one that says where the game stopped.
            if (at >= 0 && !lines[i].mid(at).startsWith("crash: report written")) {
                text = QString::fromLatin1(lines[i].mid(at + 7)).trimmed();
                for (qsizetype after = i + 1; after < lines.size(); ++after) {
                    const qsizetype path = lines[after].indexOf("report written to ");
                    if (path >= 0) {
                        finding.crashReport =
                            QString::fromLocal8Bit(lines[after].mid(path + 18)).trimmed();
                        break;
                    }
                }
                break;
            }
        }
        for (qsizetype i = lines.size() - 1; i >= 0 && text.isEmpty() && !hang; --i) {
            hang = lines[i].contains("hang: ");
        }
        // With this exit code a crash line alone does not make a report; crashed must be set.
        if (exitCode == 62097 && !hang) {
            text.clear();
        }
    }
    // Codes below -1 are reported even without a log line; -1073741819, for instance, becomes code
    // C0000005.
    if (!crashed && exitCode >= -1 && text.isEmpty() && !hang) {
        return finding;
    }
    // For "C0000005 at TQT+1F0" this is "TQT+1F0"; a text without " at " is used whole.
    QString where = hang && text.isEmpty()
                        ? QStringLiteral("hang: the game window stopped answering")
                        : text.section(QStringLiteral(" at "), 1);
    if (where.isEmpty()) {
        where = text;
    }
    where.replace(unprintablePattern(), QStringLiteral("?"));
    finding.line = hang && text.isEmpty() ? where : text;
    finding.line.replace(unprintablePattern(), QStringLiteral("?"));
    finding.report = true;
    finding.code = QString::number(static_cast<quint32>(exitCode), 16).toUpper();
    finding.where = scrubPersonal(where);
    return finding;
}

// The header is read from head because the tail of a long log no longer holds it, and its lines
// are not counted in the 36. With no "link: start " line in tail, only the header is returned.
QStringList desyncLinesFrom(const QByteArray& head, const QByteArray& tail) {
    QStringList header;
    for (const QByteArray& line : splitLogLines(head)) {
        if (line.contains("] OS: ") || line.contains("] CPU: ") ||
            line.contains("] Game: default.xbe")) {
            header.append(scrubLogLine(line));
        }
    }
    const QList<QByteArray> lines = splitLogLines(tail);
    qsizetype start = -1;
    for (qsizetype i = lines.size() - 1; i >= 0 && start < 0; --i) {
        if (lines[i].contains("link: start ")) {
            start = i;
        }
    }
    QStringList kept;
    for (qsizetype i = qMax<qsizetype>(start, 0); start >= 0 && i < lines.size(); ++i) {
        if (matchLineKept(lines[i])) {
            kept.append(scrubLogLine(lines[i]));
        }
    }
    return header + trimMatchLines(kept);
}
