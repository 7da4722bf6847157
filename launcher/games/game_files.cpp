/*
 * Inspects the folders around a runtime program and prepares them for a launch. The disc image,
 * release and default.xbe lookups all go through assetsFolder, so they agree on which assets entry
 * counts. Results come back as a flag, a path or a reason text, and the caller decides whether to
 * go on. The staleness check stands apart: it compares the program's size and write time with what
 * a build stamp recorded.
 */
#include "launcher/games/game_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/hardlink/hardlink.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"

namespace {

constexpr int ASSETS_SEARCH_FOLDERS = 6;
constexpr qint64 SECONDS_1601_TO_1970 = 11644473600;

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

// Only the last suffix counts: "GAME.EXE" passes, while "game.v2" has the suffix "v2" and is
// treated as a script.
bool isRuntimeProgram(const QString& exe) {
    const QString suffix = QFileInfo(exe).suffix();
    return suffix.isEmpty() || suffix.compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
}

QString assetsFolder(const QString& folder) {
    // Made absolute first so that cdUp has parents to climb; at the root cdUp fails and ends the
    // search early.
    QDir dir(QFileInfo(folder).absoluteFilePath());
    for (int i = 0; i < ASSETS_SEARCH_FOLDERS; ++i) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("assets")))) {
            return dir.filePath(QStringLiteral("assets"));
        }
        if (!dir.cdUp()) {
            break;
        }
    }
    return QString();
}

bool findDiscImage(const QString& folder) {
    const QString assets = assetsFolder(folder);
    if (assets.isEmpty()) {
        return false;
    }
    QDir dir(assets);
    if (QFileInfo::exists(dir.filePath(QStringLiteral("default.xbe")))) {
        return true;
    }
    // Name filters ignore case by default, so "GAME.ISO" matches too.
    dir.setNameFilters({QStringLiteral("*.iso")});
    dir.setFilter(QDir::Files | QDir::Hidden);
    return !dir.entryList().isEmpty();
}

// Also empty when there is nothing to judge: an unknown game id, or no readable default.xbe, as
// when the assets hold only an .iso file.
QString checkAssetsRelease(const QString& gameId, const QString& folder) {
    const GameInfo* info = GameCatalog::instance().find(gameId);
    QFile file(QDir(assetsFolder(folder)).filePath(QStringLiteral("default.xbe")));
    if (!info || !file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    bool usable = false;
    const QString text = info->identifyXbe(file.readAll(), &usable);
    return usable ? QString() : text;
}

void installToolchain(const QString& folder) {
    const QString target = QDir(folder).filePath(QStringLiteral("compiler"));
    const QString source = settings::toolchainDir();
    // Only a compiler folder that is already there gets filled; it is not created here.
    if (!QFileInfo(target).isDir() || !QFileInfo(source).isDir()) {
        return;
    }
    const QDir sourceDir(source);
    const QDir targetDir(target);
    const QStringList names =
        sourceDir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        const QString to = targetDir.filePath(name);
        // exists() follows links and reports a dangling one as absent, so isSymLink is needed to
        // leave such an entry alone.
        if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
            continue;
        }
        const QString from = sourceDir.filePath(name);
        // A hard link takes no extra space but cannot cross file systems; then the file is copied.
        // A failed copy is logged and the other files still get their turn.
        if (host::hardlink::Link(QFile::encodeName(from).toStdString(),
                                 QFile::encodeName(to).toStdString())) {
            continue;
        }
        if (!QFile::copy(from, to)) {
            launcherLog(QStringLiteral("toolchain: cannot put %1 into %2")
                            .arg(name, QDir::toNativeSeparators(target)));
        }
    }
}

bool fileTimeCount(const QString& path, qint64* count) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(fsPath(path), error);
    if (error) {
        return false;
    }
    // One second after the start of 1970 gives 1,000,000,000 / 100 = 10,000,000 units, plus
    // 116,444,736,000,000,000 for the years since 1601.
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(time).time_since_epoch());
    *count = (since1970.count() / 100) + SECONDS_1601_TO_1970 * 10'000'000;
    return true;
}

bool gameCodeStale(const QString& exe) {
    const QFileInfo program(exe);
    if (!isRuntimeProgram(exe) || !program.isFile()) {
        return false;
    }
    const QString base = program.completeBaseName();
    const QDir folder = program.absoluteDir();
    const QFileInfo library(folder.filePath(base + QStringLiteral(".so")));
    if (!library.exists()) {
        return false;
    }
    QFile stamp(folder.filePath(QStringLiteral("compiler/work/%1/built.txt").arg(base)));
    // Without a stamp the file times decide: the library must be strictly newer than the program,
    // and equal times count as stale.
    if (!stamp.open(QIODevice::ReadOnly)) {
        return library.lastModified() <= program.lastModified();
    }
    const QString first = QString::fromLatin1(stamp.readLine()).trimmed();
    const QStringList words = first.split(QLatin1Char(' '));
    // A stamp that cannot be understood, like a program whose size or time cannot be read below,
    // counts as stale.
    if (words.size() < 2) {
        return true;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(fsPath(program.absoluteFilePath()), error);
    qint64 time = 0;
    if (error || !fileTimeCount(program.absoluteFilePath(), &time)) {
        return true;
    }
    // The stamp's first line is "<size> <time>". Both are compared as text, so a program of 5000
    // bytes needs exactly "5000" as the first word.
    return words[0] != QString::number(size) || words[1] != QString::number(time);
}

QString defaultXbePath(const QString& exe) {
    if (exe.isEmpty()) {
        return QString();
    }
    const QString assets = assetsFolder(QFileInfo(exe).absolutePath());
    if (assets.isEmpty()) {
        return QString();
    }
    const QString path = QDir(assets).filePath(QStringLiteral("default.xbe"));
    return QFileInfo::exists(path) ? path : QString();
}
