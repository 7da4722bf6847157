/*
 * Makes the two sides of an update for the tests: an installed launcher in a temporary folder, and
 * the zip of a release that is to replace it. The launcher is a shell script that leaves a record
 * of its start, so a test can tell which version ran and with which arguments. release() lists the
 * entries, writeZip() has python pack them, and snapshot() reads a folder back for comparing
 * before and after. Settings and log lie beside the launcher folder, not in it.
 */
#include "tests/launcher/games/update_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

#include "launcher/core/settings.h"

namespace updatetest {

// The record goes beside the script itself, whatever the working directory. Run without arguments,
// the tag "old" leaves a started-old.txt with one empty line.
QByteArray launcherScript(const QString& tag) {
    // Written aside and renamed: a test that sees the record may read it at once.
    return "#!/bin/sh\nrecord=\"$(dirname \"$0\")/started-" + tag.toUtf8() +
           ".txt\"\necho \"$*\" > \"$record.part\" && mv \"$record.part\" \"$record\"\n";
}

// The launcher stays the first entry: a test removes the first one to get a release without it.
// Names in `extra` are only prefixed, not checked, so a test can pass "../../outside.txt".
QList<Entry> release(const QString& version, const QList<Entry>& extra) {
    QList<Entry> entries = {
        {QStringLiteral("BRUX-Rodado/BRUXLauncher"), launcherScript(version), 0755},
        {QStringLiteral("BRUX-Rodado/VERSION.txt"),
         "BRUX-Rodado " + version.toUtf8() + ", built for the tests\n"},
    };
    for (const Entry& entry : extra) {
        entries.append({QStringLiteral("BRUX-Rodado/") + entry.name, entry.content, entry.mode});
    }
    return entries;
}

QString writeZip(const QString& path, const QList<Entry>& entries) {
    QJsonArray list;
    for (const Entry& entry : entries) {
        // Base64, since JSON text cannot hold arbitrary bytes.
        list.append(
            QJsonArray{entry.name, QString::fromLatin1(entry.content.toBase64()), entry.mode});
    }
    // System 3 is Unix, which makes the upper 16 bits of external_attr a file mode. A mode without
    // a type becomes a regular file (0644 is stored as 0100644), while 0120777 already has its
    // type and stays a symbolic link.
    static const char* script =
        "import base64, json, sys, zipfile\n"
        "entries = json.load(sys.stdin)\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, content, mode in entries:\n"
        "        info = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))\n"
        "        info.create_system = 3\n"
        "        info.external_attr = (mode | (0 if mode & 0o170000 else 0o100000)) << 16\n"
        "        info.compress_type = zipfile.ZIP_DEFLATED\n"
        "        z.writestr(info, base64.b64decode(content))\n";
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), path});
    python.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    // json.load reads until the end of its input: without this, python would wait and the call
    // would run into the 30 seconds.
    python.closeWriteChannel();
    // False also when python3 could not be started; the reason is then the prefix alone.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        return QStringLiteral("python3 zipfile failed: ") +
               QString::fromLocal8Bit(python.readAllStandardError());
    }
    return {};
}

// Missing parent folders are made. The chmod sets the exact mode, which the umask would otherwise
// narrow.
bool writeFile(const QString& path, const QByteArray& content, int mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// The marker sets a missing file apart from an empty one and shows up readably in a failed
// comparison.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lists files only, so an empty folder left behind goes unseen. The map is ordered by path, so two
// snapshots compare equal whatever order the disk gave.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString relative = base.relativeFilePath(it.next());
        // Only the top "update" folder is left out; "lib/update/x" would be kept.
        if (!relative.startsWith(QStringLiteral("update/"))) {
            files.insert(relative, readFile(it.filePath()));
        }
    }
    return files;
}

Installation::Installation() {
    // Without the `games` folder Updater::canUpdate() takes the place for a source build and
    // refuses.
    QDir().mkpath(launcherDir() + QStringLiteral("/games/tqt"));
    writeFile(path(QStringLiteral("BRUXLauncher")), launcherScript(QStringLiteral("old")), 0755);
    writeFile(path(QStringLiteral("VERSION.txt")), "BRUX-Rodado 1.0.9, installed\n");
    writeFile(path(QStringLiteral("lib/data.bin")), "old data");
    settings::open(m_root.filePath(QStringLiteral("config/brux-launcher.ini")), launcherDir());
}

QString Installation::launcherDir() const {
    return m_root.filePath(QStringLiteral("BRUX-Rodado"));
}

QString Installation::path(const QString& relative) const {
    return QDir(launcherDir()).filePath(relative);
}

QString Installation::logText() const {
    return QString::fromUtf8(readFile(m_root.filePath(QStringLiteral("config/brux-launcher.log"))));
}

// The record is removed first, so an earlier start cannot count, and again afterwards, so it does
// not turn up in a later snapshot. execute() waits for the script to end, so the record can be
// looked for at once.
bool Installation::startsAs(const QString& tag) const {
    const QString record = path(QStringLiteral("started-%1.txt").arg(tag));
    QFile::remove(record);
    const int code = QProcess::execute(path(QStringLiteral("BRUXLauncher")), {});
    const bool started = code == 0 && QFileInfo::exists(record);
    QFile::remove(record);
    return started;
}

} // namespace updatetest
