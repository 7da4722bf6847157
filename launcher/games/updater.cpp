/*
 * Carries one update at a time from an offer to a restarted launcher, as a chain in which each
 * step starts the next: download and hash, read the file back on a worker thread, list and extract
 * the archive with an outside tool, then wait for install(). m_busy stays true from download()
 * until the update is installed, failed or cancelled. Handlers test it, or a pointer that was
 * cleared, so that late signals do nothing. A failed step ends in fail(), which cleans up and
 * emits failed; cancel() cleans up without a signal.
 */
#include "launcher/games/updater.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <atomic>
#include <memory>

#include "host/file_replace/file_replace.h"
#include "launcher/core/atomic_file.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/launcher_version.h"
#include "launcher/core/settings.h"
#include "launcher/games/update_checks.h"
#include "launcher/games/update_files.h"

namespace {

constexpr int TRANSFER_TIMEOUT_MS = 60000;
constexpr qint64 MIB = 1048576;
// Bounds both the memory used while hashing and how long a stop request waits, as the flag is read
// once per chunk.
constexpr qint64 HASH_CHUNK_BYTES = MIB;

const QString RELEASE_FOLDER = QStringLiteral("BRUX-Rodado");
const QString LAUNCHER_PROGRAM = QStringLiteral("BRUXLauncher");
const QString VERSION_FILE = QStringLiteral("VERSION.txt");

void logUpdate(const QString& text) {
    launcherLog(QStringLiteral("update: ") + text);
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The next start deletes the files on this list; without it they would stay, so a failure says
// which ones.
void writeOldFilesList(const QString& path, const QStringList& files) {
    QString error;
    // One path per line, the form deleteOldFiles() splits again.
    if (!writeFileAtomic(path, files.join(QLatin1Char('\n')).toUtf8(), &error)) {
        logUpdate(QStringLiteral("the list of files set aside was not written (%1); they stay: %2")
                      .arg(error, files.join(QStringLiteral(", "))));
    }
}

// The file holds `size` bytes whose SHA-256 is `sha256`; read on a worker thread, so it stops
// early (false) once `stop` is set.
bool fileHolds(const QString& path, qint64 size, const QString& sha256,
               const std::atomic<bool>& stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size) {
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        // Relaxed order is enough: the flag carries no other data, and the result travels with the
        // thread's finished signal.
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
        const QByteArray chunk = file.read(HASH_CHUNK_BYTES);
        // Before the end of the file an empty read means an error; without this test the loop
        // would never end.
        if (chunk.isEmpty()) {
            return false;
        }
        hash.addData(chunk);
    }
    // toHex() writes lower case, the only case parseOffer() accepts for the hash.
    return QString::fromLatin1(hash.result().toHex()) == sha256;
}

} // namespace

Updater::Updater(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_tools(defaultTools()) {}

// Without this a running tool or file check could outlive the object it reports to.
Updater::~Updater() {
    if (m_busy) {
        cancel();
    }
}

// The tools in the order they are tried. "%1" and "%2" stay in the arguments as markers until
// startTool() puts in the archive and the stage folder.
QList<Updater::Tool> Updater::defaultTools() {
    const QString archive = QStringLiteral("%1");
    const QString stage = QStringLiteral("%2");
    return {
        {QStringLiteral("bsdtar"),
         QStringLiteral("bsdtar"),
         {QStringLiteral("-t"), QStringLiteral("-f"), archive},
         {QStringLiteral("-x"), QStringLiteral("-f"), archive, QStringLiteral("-C"), stage}},
        {QStringLiteral("unzip"),
         QStringLiteral("unzip"),
         {QStringLiteral("-Z1"), archive},
         {QStringLiteral("-o"), archive, QStringLiteral("-d"), stage}},
    };
}

QString Updater::updateDir() {
    return QDir(settings::launcherDir()).filePath(QStringLiteral("update"));
}

QString Updater::stageDir() {
    return QDir(updateDir()).filePath(QStringLiteral("stage"));
}

QString Updater::oldFilesListPath() {
    return QDir(updateDir()).filePath(QStringLiteral("old-files.txt"));
}

QString Updater::version() const {
    return m_offer.value(QStringLiteral("version")).toString();
}

qint64 Updater::offerSize() const {
    return static_cast<qint64>(m_offer.value(QStringLiteral("size")).toDouble());
}

// Returns an empty text when updating is possible, otherwise the reason to show.
QString Updater::canUpdate() {
    if (!settings::hasGamesFolder()) {
        return tr("A source build updates with git, not here.");
    }
    const QString folder = settings::launcherDir();
    // Really creating and deleting a file tests what install() needs, which permission flags alone
    // may not tell. Removal counts too, since existing files have to be moved away.
    QFile probe(QDir(folder).filePath(QStringLiteral("update-write-test.tmp")));
    const bool written = probe.open(QIODevice::WriteOnly);
    probe.close();
    if (!written || !probe.remove()) {
        return tr("The launcher cannot write to its folder (%1). Move the BRUX-Rodado folder "
                  "somewhere you can write to, such as Documents, or update by hand.")
            .arg(native(folder));
    }
    return {};
}

// Expects an offer that parseOffer() accepted, as its fields are used unchecked. A call during an
// update is ignored, and that includes one that is ready but not yet installed.
void Updater::download(const QJsonObject& offer) {
    if (m_busy) {
        return;
    }
    m_busy = true;
    m_ready = false;
    m_offer = offer;
    m_received = 0;
    m_writeFailed = false;
    m_hash.reset();
    QDir(stageDir()).removeRecursively();
    QDir().mkpath(updateDir());
    // The version holds just digits and dots, so it fits in a file name. The ".part" ending stays
    // until the file has been read back and matched.
    m_file.setFileName(
        QDir(updateDir()).filePath(QStringLiteral("BRUX-Rodado-%1.zip.part").arg(version())));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(tr("Could not write %1.").arg(native(m_file.fileName())));
        return;
    }
    const QString url = m_offer.value(QStringLiteral("url")).toString();
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("BRUX-Rodado/%1").arg(LAUNCHER_VERSION));
    // Each redirect is looked at (onRedirected): the bytes come from the offer's host only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    // This limits the time without any bytes arriving, not the whole transfer, so a slow but
    // steady download is not cut off.
    request.setTransferTimeout(TRANSFER_TIMEOUT_MS);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &Updater::onReadyRead);
    connect(m_reply, &QNetworkReply::redirected, this, &Updater::onRedirected);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Updater::onDownloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &Updater::onDownloadFinished);
    logUpdate(QStringLiteral("downloading %1 from %2").arg(version(), url));
    emit progress(tr("Downloading %1...").arg(version()), 0);
}

// With the user-verified policy the reply waits at each redirect until redirectAllowed is emitted.
// The host must stay the same, and an https offer may not move to another scheme; an http offer
// from this machine may move to https.
void Updater::onRedirected(const QUrl& target) {
    const QUrl offered(m_offer.value(QStringLiteral("url")).toString());
    const bool lessSafe =
        offered.scheme() == QStringLiteral("https") && target.scheme() != QStringLiteral("https");
    if (m_reply && target.host().compare(offered.host(), Qt::CaseInsensitive) == 0 && !lessSafe) {
        emit m_reply->redirectAllowed();
        return;
    }
    logUpdate(QStringLiteral("the download is sent on to %1, not the offer's host %2: refused")
                  .arg(target.toDisplayString(), offered.host()));
    fail(tr("The download failed: the server sent it on to another host."));
}

void Updater::onReadyRead() {
    if (m_reply && m_busy) {
        consume(m_reply);
    }
}

// Takes what has arrived, counting it before anything is stored, so that bytes beyond the offered
// size never reach the hash or the file. abort() emits finished at once, so onDownloadFinished()
// may run inside this call; nothing may follow it that relies on the update still running.
void Updater::consume(QNetworkReply* reply) {
    if (m_writeFailed) {
        return;
    }
    const QByteArray bytes = reply->readAll();
    m_received += bytes.size();
    if (m_received > offerSize()) {
        // More than the offer named: the size check fails when the reply ends.
        if (reply->isRunning()) {
            reply->abort();
        }
        return;
    }
    m_hash.addData(bytes);
    if (m_file.write(bytes) != bytes.size()) {
        m_writeFailed = true;
        if (reply->isRunning()) {
            reply->abort();
        }
    }
}

// flush() hands Qt's buffer to the system and SyncToDisk() the system's to the disk; both need the
// open handle, so close() comes after. Closing can fail as well, hence the second look at the
// error, which is then cleared for the next use of m_file.
bool Updater::closeDurably() {
    bool written =
        !m_writeFailed && m_file.flush() && host::file_replace::SyncToDisk(m_file.handle()) == 0;
    m_file.close();
    written = written && m_file.error() == QFileDevice::NoError;
    m_file.unsetError();
    return written;
}

// The signal's own numbers are ignored in favour of the bytes consumed and the size offered: 30
// MiB of 120 MiB gives 25. A size below 1 gives -1, which avoids dividing by zero; unpacking and
// installing also report -1, having no percentage.
void Updater::onDownloadProgress(qint64, qint64) {
    if (!m_busy) {
        return;
    }
    const qint64 size = offerSize();
    const int percent =
        size < 1 ? -1 : static_cast<int>(std::min<qint64>(100, m_received * 100 / size));
    emit progress(
        tr("Downloading %1: %2 of %3 MB").arg(version()).arg(m_received / MIB).arg(size / MIB),
        percent);
}

// The order of the checks picks the message. A failed write or an oversized download aborts the
// reply, which then carries an error of its own; testing the write first, and skipping the network
// error when too much came, reports the real cause.
void Updater::onDownloadFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply) {
        return;
    }
    m_reply = nullptr;
    // Bytes may still wait in the reply after the last readyRead, and without them the size and
    // hash would not match.
    if (m_busy && m_received <= offerSize()) {
        consume(reply);
    }
    reply->deleteLater();
    const bool written = closeDurably();
    if (!m_busy) {
        return;
    }
    const QString cannotWrite = tr("Could not write %1.").arg(native(m_file.fileName()));
    if (!written) {
        fail(cannotWrite);
        return;
    }
    if (reply->error() != QNetworkReply::NoError && m_received <= offerSize()) {
        fail(tr("The download failed: %1").arg(reply->errorString()));
        return;
    }
    const QString got = QString::fromLatin1(m_hash.result().toHex());
    const QString expected = m_offer.value(QStringLiteral("sha256")).toString();
    if (m_received != offerSize() || got != expected) {
        logUpdate(QStringLiteral("got %1 bytes, SHA-256 %2; expected %3, %4")
                      .arg(m_received)
                      .arg(got)
                      .arg(offerSize())
                      .arg(expected));
        fail(tr("The download is not the release the server named (its size or SHA-256 "
                "differs). Nothing was changed."));
        return;
    }
    // The right bytes came; the disk must hold them too. Reading back up to 1 GiB takes a while,
    // so it runs on a worker thread and the rest follows when it is done.
    const QString path = m_file.fileName();
    // The flag and the result are shared by the worker and this object, so each stays valid
    // whichever side lets go first.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto holds = std::make_shared<bool>(false);
    QThread* check = QThread::create([path, size = offerSize(), sha256 = expected, stop, holds] {
        *holds = fileHolds(path, size, sha256, *stop);
    });
    m_check = check;
    m_checkStop = stop;
    // Runs on this object's thread. stopCheck() clears m_check, so the result of a check that was
    // given up is not taken for the current one.
    connect(check, &QThread::finished, this, [this, check, holds, got] {
        if (m_check == check) {
            m_check = nullptr;
            m_checkStop.reset();
            onFileChecked(*holds, got);
        }
    });
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    check->start(QThread::LowPriority);
}

void Updater::onFileChecked(bool holds, const QString& got) {
    if (!m_busy) {
        return;
    }
    if (!holds) {
        logUpdate(QStringLiteral("%1 does not hold what was received").arg(m_file.fileName()));
        fail(tr("Could not write %1.").arg(native(m_file.fileName())));
        return;
    }
    // Cuts off ".part": "BRUX-Rodado-1.5.zip.part" becomes "BRUX-Rodado-1.5.zip".
    const QString checked = m_file.fileName().chopped(5);
    // QFile::rename() refuses an existing target, so a leftover goes first. After the rename
    // m_file carries the new name, which startTool(), install() and fail() then use.
    QFile::remove(checked);
    if (!m_file.rename(checked)) {
        fail(tr("Could not write %1.").arg(native(checked)));
        return;
    }
    logUpdate(QStringLiteral("%1 downloaded and checked (SHA-256 %2)").arg(version(), got));
    m_toolIndex = 0;
    unpack();
}

void Updater::unpack() {
    emit progress(tr("Unpacking %1...").arg(version()), -1);
    QDir(stageDir()).removeRecursively();
    QDir().mkpath(stageDir());
    startTool(true);
}

// Runs the current tool once, to list or to extract; onToolFinished() decides what follows. The
// arguments go to the program as a list without a shell, so blanks in paths need no quoting.
void Updater::startTool(bool listing) {
    const Tool& tool = m_tools[m_toolIndex];
    QStringList arguments = listing ? tool.listArguments : tool.extractArguments;
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("%1"), native(m_file.fileName()))
            .replace(QStringLiteral("%2"), native(stageDir()));
    }
    auto* process = new QProcess(this);
    // Set before start(), because the handlers below accept a signal only from the process held
    // here.
    m_process = process;
    // While listing, error output must stay apart from the names read from standard output.
    process->setProcessChannelMode(listing ? QProcess::SeparateChannels
                                           : QProcess::ForwardedErrorChannel);
    // A tool that asks a question meets the end of input instead of waiting for an answer.
    process->setStandardInputFile(QProcess::nullDevice());
    // A crash counts as -1 whatever the exit code says. onToolFinished() still reads the process's
    // output, so the process is deleted after it, by deleteLater().
    connect(process, &QProcess::finished, this,
            [this, process, listing](int exitCode, QProcess::ExitStatus status) {
                if (m_process == process) {
                    onToolFinished(status == QProcess::NormalExit ? exitCode : -1, listing);
                }
                process->deleteLater();
            });
    // A program that cannot start never emits finished, so it is handled here. Other errors are
    // left out: a crash also emits finished and would be handled twice.
    connect(process, &QProcess::errorOccurred, this,
            [this, process, listing](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart && m_process == process) {
                    onToolFinished(-1, listing);
                    process->deleteLater();
                }
            });
    process->start(tool.program, arguments);
}

// Moves the unpacking on: a good listing leads to extraction, and a good extraction to the ready
// state. A tool that fails, or leaves no usable release, gives way to the next one, which starts
// again with listing. Refused names or links end the update at once, since another tool would meet
// the same archive.
void Updater::onToolFinished(int exitCode, bool listing) {
    QProcess* process = m_process;
    m_process = nullptr;
    if (!m_busy) {
        return;
    }
    const Tool& tool = m_tools[m_toolIndex];
    if (listing && exitCode == 0) {
        const QStringList names = QString::fromUtf8(process->readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The names are checked before extraction, so a refused archive has written nothing to the
        // stage folder.
        for (const QString& name : names) {
            if (const QString problem = archiveEntryProblem(name); !problem.isEmpty()) {
                logUpdate(QStringLiteral("the archive is refused: %1").arg(problem));
                fail(tr("Could not unpack the release. Nothing was changed."));
                return;
            }
        }
        startTool(false);
        return;
    }
    if (exitCode == 0) {
        if (const QString problem = stagedTreeProblem(stageDir()); !problem.isEmpty()) {
            logUpdate(QStringLiteral("the archive is refused: %1").arg(problem));
            fail(tr("Could not unpack the release. Nothing was changed."));
            return;
        }
        if (releaseIsGood()) {
            // m_busy stays true here: install() requires both flags, and the files must remain
            // until it runs.
            m_ready = true;
            emit progress(tr("%1 is ready to install.").arg(version()), 100);
            emit readyToInstall();
            return;
        }
    }
    logUpdate(QStringLiteral("unpacking with %1 failed (exit %2)").arg(tool.name).arg(exitCode));
    // The stage is emptied so that the next tool's result is not mixed with what this one left.
    if (++m_toolIndex < m_tools.size()) {
        QDir(stageDir()).removeRecursively();
        QDir().mkpath(stageDir());
        startTool(true);
        return;
    }
    fail(tr("Could not unpack the release. Nothing was changed."));
}

// Tests that the release holds the launcher program and is the version offered, as a tool can exit
// with 0 and still leave something else.
bool Updater::releaseIsGood() const {
    const QDir release(QDir(stageDir()).filePath(RELEASE_FOLDER));
    if (!QFileInfo(release.filePath(LAUNCHER_PROGRAM)).isFile()) {
        return false;
    }
    QFile versionFile(release.filePath(VERSION_FILE));
    if (!versionFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QString first = QString::fromUtf8(versionFile.readLine(4096));
    // A byte order mark at the start would make the comparison below fail.
    first.remove(QChar(0xFEFF));
    // The comma ends the version, so an offer of 1.5 does not accept a file that says 1.5.1.
    return first.startsWith(QStringLiteral("BRUX-Rodado %1,").arg(version()));
}

// Does nothing unless a checked release is waiting. On failure replaceFiles() has already run its
// undo, so only the update's own files are left for fail() to remove.
void Updater::install() {
    if (!m_busy || !m_ready) {
        return;
    }
    emit progress(tr("Installing %1...").arg(version()), -1);
    const QString folder = settings::launcherDir();
    QStringList setAside;
    QString failure;
    if (!replaceFiles(QDir(stageDir()).filePath(RELEASE_FOLDER), folder, &setAside, &failure)) {
        logUpdate(QStringLiteral("installing failed at %1; every file put back").arg(failure));
        fail(tr("Could not replace %1. Nothing was changed: try again once nothing uses that "
                "file (a game, an antivirus scan).")
                 .arg(failure));
        return;
    }
    // Written before the new launcher starts, because that start reads the list. Old files this
    // process still uses may not be deletable until it ends.
    writeOldFilesList(oldFilesListPath(), setAside);
    QDir(stageDir()).removeRecursively();
    QFile::remove(m_file.fileName());
    logUpdate(QStringLiteral("%1 installed (%2 files replaced), starting it")
                  .arg(version())
                  .arg(setAside.size()));
    // The version passed along is the one still running here, that is, the one being replaced. A
    // failed start does not undo the installation; it is reported through the signal's second
    // argument.
    const bool started = QProcess::startDetached(QDir(folder).filePath(LAUNCHER_PROGRAM),
                                                 {QStringLiteral("--updated"), LAUNCHER_VERSION,
                                                  QStringLiteral("--config"), settings::iniPath()},
                                                 folder);
    if (!started) {
        logUpdate(QStringLiteral("the new launcher did not start"));
    }
    m_busy = false;
    m_ready = false;
    emit installed(version(), started);
}

// Blocks until the worker has ended. m_check is cleared first, so the finished signal that follows
// is ignored.
void Updater::stopCheck() {
    QPointer<QThread> check = m_check;
    m_check = nullptr;
    if (m_checkStop) {
        m_checkStop->store(true);
        m_checkStop.reset();
    }
    // It stops within one chunk; the file may be deleted after.
    if (check) {
        check->wait();
    }
}

// The flags are cleared before anything is stopped and the signal comes last, so a receiver may
// call download() again straight away.
void Updater::fail(const QString& text) {
    m_busy = false;
    m_ready = false;
    stopCheck();
    if (QNetworkReply* reply = m_reply) {
        // Cleared before abort(), which emits finished at once; onDownloadFinished() then finds no
        // reply and returns.
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    m_file.close();
    m_file.remove();
    QDir(stageDir()).removeRecursively();
    logUpdate(text);
    emit failed(text);
}

// Callable at any time, without effect when no update runs. The check is stopped before the folder
// goes, so the worker no longer has the file open.
void Updater::cancel() {
    if (!m_busy) {
        return;
    }
    m_busy = false;
    m_ready = false;
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    stopCheck();
    if (QProcess* process = m_process) {
        // Cleared before kill(), so the tool's end is not taken for a failure that would start the
        // next tool. The wait, at most 3 seconds, gives it time to let go of the files deleted
        // below.
        m_process = nullptr;
        process->kill();
        process->waitForFinished(3000);
        process->deleteLater();
    }
    m_file.close();
    QDir(updateDir()).removeRecursively();
    logUpdate(QStringLiteral("%1 cancelled").arg(version()));
}

// Meant for a start with no update running, as it may delete the whole update folder. With a list,
// files that could not be deleted are written back for the next start, and the folder goes once
// none remain.
void Updater::cleanupOldFiles() {
    const OldFilesResult result = deleteOldFiles(oldFilesListPath(), settings::launcherDir());
    if (result.hadList) {
        if (!result.kept.isEmpty()) {
            writeOldFilesList(oldFilesListPath(), result.kept);
            logUpdate(QStringLiteral("%1 old file(s) deleted, %2 still in use")
                          .arg(result.deleted)
                          .arg(result.kept.size()));
        } else {
            QDir(updateDir()).removeRecursively();
            logUpdate(QStringLiteral("%1 old file(s) deleted").arg(result.deleted));
        }
        return;
    }
    // A folder without a readable list is treated as what an update left when it ended before
    // installing.
    if (QFileInfo(updateDir()).isDir() && QDir(updateDir()).removeRecursively()) {
        logUpdate(QStringLiteral("an unfinished update's files deleted"));
    }
}
