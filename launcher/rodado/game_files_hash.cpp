/*
 * Computes a short digest over the names and contents of a game's files on a background thread. A
 * cache file per game lets a later run skip files whose size and time are unchanged.
 * startHashingGameFiles starts the thread, hashGameFiles does the work and stores the result, and
 * gameFilesDigest returns an empty string until then. The shared state sits behind one mutex,
 * except for the stop flag, which the loops poll without locking. Once stop is set it stays set,
 * so later runs end without a result.
 */
#include "launcher/rodado/game_files_hash.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

#include "launcher/core/atomic_file.h"
#include "launcher/core/process_helpers.h"
#include "launcher/core/settings.h"

namespace {

constexpr qint64 PIECE_BYTES = 1048576;
constexpr int STOP_WAIT_MS = 3000;

// The mutex guards the digests, the started ids and the thread list. The stop flag is atomic
// because it is read for each file and each piece.
struct GameFilesState {
    QMutex mutex;
    QHash<QString, QString> digests;
    QSet<QString> started;
    QList<QPointer<QThread>> threads;
    std::atomic<bool> stop{false};
};

GameFilesState& gameFilesState() {
    static GameFilesState state;
    return state;
}

// Size and time are kept as decimal text, so they compare directly with the fields read from the
// cache.
struct Entry {
    QString path;
    QString size;
    QString time;
};

// Every file under the folder, hidden ones included; stops early when asked to.
void walkFiles(const QString& folder,
               const std::function<bool(const QFileInfo&, const Entry&)>& visit) {
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // The path is relative and lower-case, so neither the install folder nor letter case
        // changes the digest.
        const Entry entry{
            root.relativeFilePath(info.filePath()).toLower(), QString::number(info.size()),
            QString::number(info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch())};
        if (!visit(info, entry)) {
            return;
        }
    }
}

QString shortDigest(QStringList lines) {
    // A directory walk has no fixed order; sorting makes the same set of files give the same
    // digest. Of the 40 hex digits the first 16 are kept.
    lines.sort(Qt::CaseSensitive);
    const QByteArray digest =
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toHex().left(16));
}

QHash<QString, QStringList> readCache(const QString& path) {
    QHash<QString, QStringList> cache;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return cache;
    }
    // Each line holds path, size, time and SHA-1, separated by bars. A line without exactly four
    // fields is ignored, and a missing cache file just means that everything is hashed again.
    for (const QByteArray& piece : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(piece.trimmed()).split(QLatin1Char('|'));
        if (fields.size() == 4) {
            cache.insert(fields[0], fields);
        }
    }
    return cache;
}

bool stopping() {
    // Relaxed order is enough, since no other data is handed over through the flag.
    return gameFilesState().stop.load(std::memory_order_relaxed);
}

// The SHA-1 of the file in 1 MiB pieces; empty when it cannot be read or a stop came.
QString hashFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    while (!file.atEnd()) {
        if (stopping()) {
            return {};
        }
        const QByteArray piece = file.read(PIECE_BYTES);
        // An empty read before the end means an error, and without this exit the loop would never
        // finish. A file of zero bytes skips the loop and still gets a valid hash.
        if (piece.isEmpty()) {
            return {};
        }
        hash.addData(piece);
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QString gameFilesCachePath(const QString& gameId) {
    return QDir(settings::dir()).filePath(QStringLiteral("game-files-%1.txt").arg(gameId));
}

void startHashingGameFiles(const QString& gameId) {
    const QString assets = QDir(settings::gameFolder(gameId)).filePath(QStringLiteral("assets"));
    GameFilesState& state = gameFilesState();
    {
        QMutexLocker lock(&state.mutex);
        // The test and the insert share one lock, so two calls cannot both start a thread for a
        // game. A missing assets folder leaves the id unmarked, and a later call can try again.
        if (state.started.contains(gameId) || !QFileInfo(assets).isDir()) {
            return;
        }
        state.started.insert(gameId);
    }
    QThread* thread = QThread::create([gameId, assets] { hashGameFiles(gameId, assets); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    {
        // The thread is listed before it starts, so a running one can be found by
        // stopHashingGameFiles. The QPointer turns null when deleteLater removes the thread.
        QMutexLocker lock(&state.mutex);
        state.threads.append(QPointer<QThread>(thread));
    }
    thread->start(QThread::LowestPriority);
}

void hashGameFiles(const QString& gameId, const QString& assetsFolder) {
    setBackgroundThreadMode(true);
    const QString cachePath = gameFilesCachePath(gameId);
    const QHash<QString, QStringList> cache = readCache(cachePath);
    QStringList contents;
    QStringList cacheLines;
    bool stopped = false;
    walkFiles(assetsFolder, [&](const QFileInfo& info, const Entry& entry) {
        if (stopping()) {
            stopped = true;
            return false;
        }
        QString sha1;
        const auto cached = cache.constFind(entry.path);
        // Size and time must both match before the stored hash is reused; a file of equal size
        // with a new time is read again.
        if (cached != cache.constEnd() && cached->at(1) == entry.size &&
            cached->at(2) == entry.time) {
            sha1 = cached->at(3);
        } else {
            sha1 = hashFile(info.filePath());
        }
        // An unreadable file gets no cache line, so the next run tries it again.
        if (!sha1.isEmpty()) {
            contents.append(entry.path + QLatin1Char('|') + sha1);
            cacheLines.append(
                QStringList{entry.path, entry.size, entry.time, sha1}.join(QLatin1Char('|')));
        }
        return true;
    });
    // A stop during the last file makes hashFile return empty with no further visit to notice it,
    // hence the second check. Leaving here keeps the old cache and stores no digest for a partial
    // walk.
    if (stopped || stopping()) {
        setBackgroundThreadMode(false);
        return;
    }
    cacheLines.sort(Qt::CaseSensitive);
    writeFileAtomic(cachePath, (cacheLines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(),
                    nullptr, 1000);
    // The digest covers paths and hashes but not times, so merely touching a file does not change
    // it.
    const QString digest = shortDigest(contents);
    setBackgroundThreadMode(false);
    GameFilesState& state = gameFilesState();
    QMutexLocker lock(&state.mutex);
    state.digests.insert(gameId, digest);
}

void stopHashingGameFiles() {
    GameFilesState& state = gameFilesState();
    state.stop.exchange(true);
    QList<QPointer<QThread>> threads;
    {
        QMutexLocker lock(&state.mutex);
        // The list is copied and the lock released before waiting: a finishing hashGameFiles needs
        // the same mutex, and holding it would block both until the wait ran out. The limit
        // applies per thread, so two slow ones can take 6 seconds.
        threads = state.threads;
    }
    for (const QPointer<QThread>& thread : threads) {
        if (thread) {
            thread->wait(QDeadlineTimer(STOP_WAIT_MS));
        }
    }
}

QString gameFilesDigest(const QString& gameId) {
    GameFilesState& state = gameFilesState();
    QMutexLocker lock(&state.mutex);
    return state.digests.value(gameId);
}

// Runs on the caller's thread and reads no file contents. A folder that does not exist is reported
// as 0 files and 0 bytes, with the digest of an empty list.
QString gameFilesNamesAndSizes(const QString& assetsFolder) {
    qint64 count = 0;
    qint64 bytes = 0;
    QStringList lines;
    if (QFileInfo(assetsFolder).isDir()) {
        walkFiles(assetsFolder, [&](const QFileInfo& info, const Entry& entry) {
            ++count;
            bytes += info.size();
            lines.append(entry.path + QLatin1Char('|') + entry.size);
            return true;
        });
    }
    return QStringLiteral("Game files: %1 files, %2 bytes, names and sizes %3")
        .arg(count)
        .arg(bytes)
        .arg(shortDigest(lines));
}
