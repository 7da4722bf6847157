/*
 * Turns a plan of slots and songs into converted sound banks and a map file that points at their
 * folders. apply copies what a run needs into a Capture, and runApply works from that copy on a
 * worker thread: it groups the slots into jobs, finds or fills one cache folder per job, and
 * collects the map lines. The map is replaced only after every job has succeeded, so a failed
 * conversion leaves the earlier map in place. Progress and the result go back as queued calls, and
 * emitFinished ends the run by clearing the busy flag.
 */
#include "launcher/jukebox/applier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <functional>

#include "launcher/core/atomic_file.h"
#include "launcher/core/settings.h"
#include "launcher/core/writable_folder.h"
#include "launcher/games/jukebox_map.h"
#include "launcher/jukebox/conversion_cache.h"
#include "launcher/jukebox/cue_events.h"
#include "launcher/jukebox/soundtrack.h"
#include "launcher/jukebox/stream_selection.h"

namespace jukebox {
namespace {

// conversion_cache.cpp holds the same 600 and hashes it into the cache key. Change both together,
// or banks made under the old limit would still be found and reused.
constexpr double SONG_LIMIT_SECONDS = 600.0;
constexpr int MAP_WRITE_TIMEOUT_MS = 1000;

// Filled before the thread starts and owned by it, so the worker reads no member of the applier.
// The QPointer turns null when the applier is destroyed.
struct Capture {
    QPointer<Applier> applier;
    QString gameId;
    Plan plan;
    QString bankFolder;
    QString cacheRoot;
    QString gameCache;
    QString mapPath;
};

// A missing file and an empty one both return an empty array; only opened tells them apart.
// Callers that can go on without the file leave it out.
QByteArray readWhole(const QString& path, bool* opened = nullptr) {
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly);
    if (opened) {
        *opened = ok;
    }
    return ok ? file.readAll() : QByteArray();
}

QString bankFile(const QString& folder, const QString& bank, const char* extension) {
    return QDir(folder).filePath(bank + QLatin1String(extension));
}

// Signals go to the GUI thread as queued calls that check the guard there, so the worker never
// touches an applier that may be gone.
void postToApplier(const QPointer<Applier>& guard, std::function<void(Applier*)> call) {
    // The receiver is the application object, not the applier, so the worker can queue the call
    // without dereferencing the guard.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, call = std::move(call)] {
            if (guard) {
                call(guard.data());
            }
        },
        Qt::QueuedConnection);
}

// songs and titles must run in parallel, one title per song. total counts songs over all jobs, so
// a song that a second slot merely shares is not counted again.
void addSongs(BankJob* job, const QList<SongAssignment>& songs, const QStringList& titles,
              bool usesAll, int* total) {
    for (qsizetype i = 0; i < songs.size(); ++i) {
        job->songs.append(songs[i]);
        job->titles.append(titles[i]);
        for (int stream : songs[i].streams) {
            job->usedStreams.insert(stream);
        }
        ++*total;
    }
    job->usesAll = job->usesAll || usesAll;
}

// A job of the same bank and kind that can take the slot; adds the slot's songs when needed.
BankJob* findJob(QList<BankJob>& jobs, const QString& bank, bool stage,
                 const QList<SongAssignment>& songs, bool usesAll, bool* addSongsToIt) {
    for (BankJob& job : jobs) {
        if (job.bank != bank || job.stage != stage) {
            continue;
        }
        // A stage shares a conversion only when its whole song list matches, streams and order
        // included. Otherwise it needs its own job, because each stage has its own map line and
        // folder.
        if (stage) {
            if (job.songs == songs) {
                *addSongsToIt = false;
                return &job;
            }
            continue;
        }
        // first() needs a non-empty list; groupSlots skips a slot without songs before it calls
        // here.
        const SongAssignment& first = songs.first();
        if (job.songs.contains(first)) {
            *addSongsToIt = false;
            return &job;
        }
        // Screens share one bank as long as their streams do not overlap: a song on stream 3 can
        // join a job that uses 5, but not one that uses 3. The flag is needed beside usedStreams
        // because the "all" marker is -1 and would never equal a plain stream number.
        bool conflict = usesAll || job.usesAll;
        for (int stream : first.streams) {
            conflict = conflict || job.usedStreams.contains(stream);
        }
        if (!conflict) {
            *addSongsToIt = true;
            return &job;
        }
    }
    return nullptr;
}

QString progressText(const BankJob& job) {
    if (job.titles.size() == 1) {
        return job.titles.first();
    }
    return QStringLiteral("%1 songs for %2").arg(job.titles.size()).arg(job.bank);
}

QString readyMessage(int total) {
    if (total == 0) {
        return QStringLiteral("The game plays its own music.");
    }
    return QStringLiteral("%1 song%2 ready. A stage plays its song from the next fight on, a menu "
                          "from the next time it comes up.")
        .arg(total)
        .arg(total == 1 ? QString() : QStringLiteral("s"));
}

// Converts one bank into its cache folder. Returns the error text, empty on success.
QString convert(const BankJob& job, const QByteArray& msx, const QString& bankFolder,
                const QString& cacheFolder) {
    // Tested before anything is created, so the player gets advice on choosing another folder
    // rather than a bare write error.
    if (const QString problem = folderWriteProblem(cacheFolder); !problem.isEmpty()) {
        return problem + QStringLiteral(" The jukebox keeps the songs it converts in the music "
                                        "folder: choose a music folder of your own (Change, on "
                                        "the Jukebox page).");
    }
    QDir().mkpath(cacheFolder);
    // A missing .mbx is tolerated: the array stays empty, and only the .msx and track.txt are
    // written.
    QByteArray mbx = readWhole(bankFile(bankFolder, job.bank, ".mbx"));
    const QMap<int, int> roles = streamRoles(mbx);
    QByteArray newBank;
    QString error;
    QList<int> clearedRelative;
    QList<double> gains;
    QMap<int, double> times;
    QList<LoopInfo> loops;
    if (!rebuildBank(msx, job.songs, SONG_LIMIT_SECONDS, &newBank, &error, &clearedRelative, &gains,
                     &times, roles.isEmpty() ? nullptr : &roles, &loops)) {
        return QStringLiteral("%1: %2").arg(job.titles.join(QStringLiteral(", ")), error);
    }
    const QString trackPath = QDir(cacheFolder).filePath(QStringLiteral("track.txt"));
    // Each file reaches the disk whole before it replaces the last: after a power loss the
    // cache holds the old file or the new one, never a short one.
    if (!writeFileAtomic(trackPath, trackFileText(job.songs, job.titles, gains, loops), &error)) {
        return error;
    }
    // Must come before patchCueEvents, which takes this changed copy and produces the bytes that
    // are written.
    if (!clearedRelative.isEmpty()) {
        mbx = markSoundsAbsolute(mbx, clearedRelative);
    }
    if (!mbx.isEmpty() && !writeFileAtomic(bankFile(cacheFolder, job.bank, ".mbx"),
                                           patchCueEvents(mbx, &times), &error)) {
        return error;
    }
    // Written last: its presence marks a complete entry.
    if (!writeFileAtomic(bankFile(cacheFolder, job.bank, ".msx"), newBank, &error)) {
        return error;
    }
    return QString();
}

void runApply(const Capture& capture) {
    // The header is there even when no job follows, so a plan without songs still replaces the old
    // map and drops its lines.
    QStringList lines{mapHeaderLine(capture.gameId)};
    Grouping grouping = groupSlots(capture.plan, capture.bankFolder);
    // A grouping error shares the variable the loop tests first, so it ends the run before any job
    // starts.
    QString error = grouping.error;
    int done = 0;
    for (const BankJob& job : grouping.jobs) {
        if (!error.isEmpty()) {
            break;
        }
        // Copied for the queued lambda, which runs later, when done has moved on. It is posted
        // before the conversion, so with 5 songs and 2 in the first job the reports are 0 of 5,
        // then 2 of 5.
        const int total = grouping.total;
        const QString what = progressText(job);
        postToApplier(capture.applier, [done, total, what](Applier* applier) {
            emit applier->progress(done, total, what);
        });
        const QString msxPath = bankFile(capture.bankFolder, job.bank, ".msx");
        bool opened = false;
        const QByteArray msx = readWhole(msxPath, &opened);
        if (!opened) {
            error = QStringLiteral("The game's sound bank %1 is not there (is the game built?).")
                        .arg(QDir::toNativeSeparators(msxPath));
            break;
        }
        const QString key = cacheKey(job.bank, job.songs);
        const QString cacheFolder = QDir(QDir(capture.gameCache).filePath(job.bank)).filePath(key);
        // Testing the .msx alone is enough, since convert writes it last; a folder left by a
        // broken run lacks it and is converted again.
        if (!QFile::exists(bankFile(cacheFolder, job.bank, ".msx"))) {
            error = convert(job, msx, capture.bankFolder, cacheFolder);
            if (!error.isEmpty()) {
                break;
            }
        }
        // Done on a cache hit too: pruneCache takes the newest modification time in the folder as
        // its last use.
        touchFile(QDir(cacheFolder).filePath(QStringLiteral("track.txt")));
        for (const PlanSlot& slot : job.slotList) {
            const QString line =
                mapLine(slot.arena, job.bank, QDir::toNativeSeparators(cacheFolder));
            // Screens of one job all give the same "select" line, which carries no screen id, so
            // the line is kept once.
            if (!lines.contains(line)) {
                lines.append(line);
            }
        }
        done += int(job.songs.size());
    }

    bool ok = false;
    QString message = error;
    if (error.isEmpty()) {
        QString writeError;
        ok =
            writeFileAtomic(capture.mapPath, mapFileText(lines), &writeError, MAP_WRITE_TIMEOUT_MS);
        if (ok) {
            message = readyMessage(grouping.total);
            // Pruning waits for the new map because pruneCache reads the map files to learn which
            // folders are in use.
            pruneCache(capture.cacheRoot);
        } else {
            message = QStringLiteral("Could not write the jukebox map: %1").arg(writeError);
        }
    }
    // Posted on success and failure alike; without it m_busy would stay set and every later apply
    // would be refused.
    postToApplier(capture.applier,
                  [ok, message](Applier* applier) { applier->emitFinished(ok, message); });
}

} // namespace

Grouping groupSlots(const Plan& plan, const QString& bankFolder) {
    Grouping grouping;
    for (const PlanSlot& slot : plan.slotList) {
        // A slot with no song or no bank gets no job and so no map line.
        if ((slot.songPath.isEmpty() && slot.finishPath.isEmpty()) || slot.bank.isEmpty()) {
            continue;
        }
        bool opened = false;
        const QByteArray msx = readWhole(bankFile(bankFolder, slot.bank, ".msx"), &opened);
        // An unreadable bank only leaves the lengths empty here; runApply opens the file again and
        // reports it if a job comes up for it.
        const QMap<int, double> lengths = opened ? streamLengthMap(msx) : QMap<int, double>();
        const QByteArray mbx = readWhole(bankFile(bankFolder, slot.bank, ".mbx"));

        QList<SongAssignment> songs;
        QStringList titles;
        if (!slot.songPath.isEmpty()) {
            const QList<int> streams = resolveStreams(slot.streams, mbx, lengths);
            if (streams.isEmpty()) {
                // The jobs gathered so far are returned along with the error, so a caller must
                // look at error first.
                grouping.error =
                    QStringLiteral("%1 has no music stream to replace (is the game built?).")
                        .arg(slot.bank);
                return grouping;
            }
            songs.append({streams, slot.songPath});
            titles.append(slot.songTitle);
        }
        if (!slot.finishPath.isEmpty()) {
            const QList<int> finish = finishStreams(mbx, lengths);
            // A bank without finish streams is no error: the finish song is dropped, and a slot
            // that had nothing else is skipped below.
            if (!finish.isEmpty()) {
                songs.append({finish, slot.finishPath});
                titles.append(slot.finishTitle);
            }
        }
        if (songs.isEmpty()) {
            continue;
        }
        const bool usesAll = songs.first().streams.contains(-1);
        const bool stage = slot.arena >= 0;
        bool addToJob = false;
        BankJob* job = findJob(grouping.jobs, slot.bank, stage, songs, usesAll, &addToJob);
        if (!job) {
            // The pointer is taken after the append, which may move the list's elements. It holds
            // only until the next append, so it is looked up anew for each slot.
            grouping.jobs.append(BankJob{slot.bank, {}, {}, {}, {}, false, stage});
            job = &grouping.jobs.last();
            addToJob = true;
        }
        if (addToJob) {
            addSongs(job, songs, titles, usesAll, &grouping.total);
        }
        job->slotList.append(slot);
    }
    return grouping;
}

Applier::Applier(QObject* parent) : QObject(parent) {}

// m_busy is a plain bool without a lock, so call this on the thread that runs emitFinished.
bool Applier::apply(const QString& gameId, const Plan& plan) {
    if (m_busy) {
        return false;
    }
    m_busy = true;
    Capture capture;
    capture.applier = this;
    capture.gameId = gameId;
    capture.plan = plan;
    capture.bankFolder =
        QDir(settings::gameFolder(gameId)).filePath(QStringLiteral("assets/sndsxbox"));
    // Entries lie at cache/<game id>/<bank>/<key>. The root is kept beside the game's own part
    // because pruning covers all games together.
    capture.cacheRoot = QDir(musicFolder()).filePath(QStringLiteral("cache"));
    capture.gameCache = QDir(capture.cacheRoot).filePath(gameId);
    capture.mapPath = mapFilePath(gameId);
    QThread* worker = QThread::create([capture = std::move(capture)] { runApply(capture); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::InheritPriority);
    return true;
}

// The flag is cleared before the signal, so a directly connected receiver can call apply again at
// once.
void Applier::emitFinished(bool ok, const QString& message) {
    m_busy = false;
    emit finished(ok, message);
}

} // namespace jukebox
