#pragma once

// Readers of a runtime's game.log and the scrubbing of what leaves the PC. The log is bytes, one
// message a line ("[%9.3f] text"); the readers look for fixed fragments of those texts.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The whole file when it is at most maxBytes long, else its last maxBytes; empty when missing.
QByteArray readLogTail(const QString& path, qint64 maxBytes, bool* opened = nullptr);
QByteArray readLogHead(const QString& path, qint64 maxBytes);
QList<QByteArray> splitLogLines(const QByteArray& bytes);

// IPv4 addresses become "x.x.x.x" and the user's folder name "*" (the rest of the path stays).
QString scrubPersonal(QString text);
// One log line as it may leave the PC: trimmed, printable ASCII, scrubbed, at most 200 characters.
QString scrubLogLine(const QByteArray& line);
// A whole log for a report: scrubbed, otherwise unchanged.
QByteArray scrubReportText(const QByteArray& bytes);

// Why the runtime ended, from the end of its log: "crash", "asked to leave N", "shut down",
// "relaunched", "window closed" or "ended from outside".
QString exitReasonFromLog(const QByteArray& tail);
// The last count non-empty lines, scrubbed.
QStringList tailLines(const QByteArray& tail, int count);

struct CrashFinding {
    bool report = false;
    QString code;  // the exit code as unsigned upper-case hex
    QString where; // printable, scrubbed, not yet cut
    QString line;  // the crash line as the log has it ("C0000005 at TQT+1F0 on ..."), printable
    QString crashReport; // the crash report the runtime wrote, empty when it named none
};
// What a crash report says for a runtime that ended with exitCode; crashed is the signal end of
// this system, which counts as an exception end even without a crash line.
CrashFinding findCrash(const QByteArray& tail, int exitCode, bool crashed);

// The header lines of head and the lines of the latest match in tail, scrubbed and trimmed to 36.
QStringList desyncLinesFrom(const QByteArray& head, const QByteArray& tail);
