/*
 * Vets an update at three stages: the server's JSON offer, the names in the archive, and the tree
 * that unpacking left on disk. Nothing is remembered between calls, and the verdict is the return
 * value: an empty object means no usable offer, while an empty string means no problem was found.
 * The version comparison does not validate its input, so the offer's version is checked for form
 * before it is compared.
 */
#include "launcher/games/update_checks.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include "launcher/core/launcher_version.h"
#include "launcher/games/updater.h"

namespace {

constexpr qint64 MAX_RELEASE_BYTES = 1073741824; // 1 GiB
constexpr int MAX_URL_CHARS = 500;
constexpr int MAX_ENTRY_CHARS = 4096;

} // namespace

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype parts = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < parts; ++i) {
        // Parts are digit groups (checked by the caller); very long ones compare by length.
        QString l = i < left.size() ? left[i] : QStringLiteral("0");
        QString r = i < right.size() ? right[i] : QStringLiteral("0");
        // Leading zeros go first, so "007" equals "7" while a lone "0" stays. After that the
        // longer part is the larger number, and no integer type can overflow.
        while (l.size() > 1 && l.startsWith(QLatin1Char('0'))) {
            l.remove(0, 1);
        }
        while (r.size() > 1 && r.startsWith(QLatin1Char('0'))) {
            r.remove(0, 1);
        }
        if (l.size() != r.size()) {
            return l.size() < r.size() ? -1 : 1;
        }
        // At equal length, text order of digits is numeric order: 1.10 beats 1.9 by length above,
        // while 1.12 against 1.15 is settled here.
        if (const int order = l.compare(r); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

// Returns the offer unchanged once its fields pass, so Updater can read them without checking
// again. A value that is not an object becomes an empty one and fails at the version.
QJsonObject Updater::parseOffer(const QJsonValue& value) {
    static const QRegularExpression versionPattern(QStringLiteral("^\\d+(\\.\\d+)*$"));
    static const QRegularExpression localHttp(
        QStringLiteral("^http://(127\\.0\\.0\\.1|localhost)(:\\d+)?/"));
    static const QRegularExpression hashPattern(QStringLiteral("^[0-9a-f]{64}$"));
    const QJsonObject offer = value.toObject();
    const QString version = offer.value(QStringLiteral("version")).toString();
    // Only ASCII digits: \d would also take other scripts' digits.
    if (!versionPattern.match(version).hasMatch() ||
        std::any_of(version.begin(), version.end(),
                    [](QChar c) { return c != QLatin1Char('.') && (c < u'0' || c > u'9'); })) {
        return {};
    }
    // An equal version is no offer either: with 1.4 running, 1.4.0 compares as 0 and is dropped.
    if (compareVersions(version, LAUNCHER_VERSION) <= 0) {
        return {};
    }
    const QString url = offer.value(QStringLiteral("url")).toString();
    // Plain http is taken for this machine alone; the "/" required after host and port keeps out a
    // longer host name that merely begins with "localhost".
    if (url.size() > MAX_URL_CHARS ||
        !(url.startsWith(QStringLiteral("https://")) || localHttp.match(url).hasMatch())) {
        return {};
    }
    if (!hashPattern.match(offer.value(QStringLiteral("sha256")).toString()).hasMatch()) {
        return {};
    }
    const QJsonValue size = offer.value(QStringLiteral("size"));
    // The upper limit also keeps the cast to qint64 in Updater::offerSize() in range.
    if (!size.isDouble() || !(size.toDouble() > 0) ||
        size.toDouble() > static_cast<double>(MAX_RELEASE_BYTES)) {
        return {};
    }
    return offer;
}

QString archiveEntryProblem(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("an entry without a name");
    }
    if (name.size() > MAX_ENTRY_CHARS) {
        return QStringLiteral("an entry name longer than %1 characters").arg(MAX_ENTRY_CHARS);
    }
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return QStringLiteral("an entry name with a control character");
        }
    }
    if (name.contains(QLatin1Char('\\'))) {
        return QStringLiteral("%1 has a backslash").arg(name);
    }
    // The colon test catches "C:file" as well as "C:/file", and with them any name whose second
    // character is a colon.
    if (name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':'))) {
        return QStringLiteral("%1 is an absolute name").arg(name);
    }
    // Whole parts are compared, so "a..b" passes and "a/../b" does not.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral(".."))) {
        return QStringLiteral("%1 leaves the folder it is unpacked into").arg(name);
    }
    return {};
}

QString stagedTreeProblem(const QString& folder) {
    // System is in the filter so that dangling links and special files are listed too; without
    // FollowSymlinks the walk does not enter linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(info.filePath());
        // The link test comes first because isFile() and isDir() follow links and would pass one
        // that points at a plain file.
        if (info.isSymLink()) {
            return QStringLiteral("%1 is a symbolic link").arg(relative);
        }
        if (!info.isFile() && !info.isDir()) {
            return QStringLiteral("%1 is not a plain file").arg(relative);
        }
    }
    return {};
}
