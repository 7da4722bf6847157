/*
 * Replaces a file by way of a durable temporary beside it, and reads files back in bounded chunks.
 * writeFileAtomic writes the temporary first, then calls the replace step until it succeeds, fails
 * for a reason other than busy, or runs out of time. That step sits in an atomic pointer shared by
 * the whole process, so a swap takes effect at the next attempt, even for a write already
 * retrying.
 */
#include "launcher/core/atomic_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>

#include "host/file_replace/file_replace.h"

namespace {

constexpr int RETRY_INTERVAL_MS = 5;
constexpr qint64 READ_CHUNK_BYTES = 4096;
// One byte under 1 MiB because the loop tests with ">": 255 chunks (1044480 bytes) let one more
// in, 256 chunks (1048576 bytes) end it.
constexpr qint64 READ_LIMIT_BYTES = 0xFFFFF;

int hostReplace(const QString& from, const QString& to) {
    return host::file_replace::Replace(QFile::encodeName(from).toStdString(),
                                       QFile::encodeName(to).toStdString());
}

std::atomic<atomic_file::ReplaceFunction> replaceStep{&hostReplace};

} // namespace

namespace atomic_file {

// Returns the step that was in force so a caller can put it back; null restores the host's own.
ReplaceFunction setReplaceFunction(ReplaceFunction replace) {
    return replaceStep.exchange(replace ? replace : &hostReplace);
}

} // namespace atomic_file

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* errorText,
                     int timeoutMs) {
    const QString temporary = path + QStringLiteral(".tmp");
    const auto written =
        host::file_replace::WriteDurable(QFile::encodeName(temporary).toStdString(),
                                         data.constData(), static_cast<std::size_t>(data.size()));
    if (written.failed == host::file_replace::WriteStage::Create) {
        if (errorText) {
            *errorText =
                QStringLiteral("cannot create %1 (error %2)").arg(temporary).arg(written.error);
        }
        return false;
    }
    if (written.failed == host::file_replace::WriteStage::Write) {
        // The temporary exists by now, so unlike the branch above this one has to remove it.
        QFile::remove(temporary);
        if (errorText) {
            *errorText = QStringLiteral("cannot write %1").arg(temporary);
        }
        return false;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    int error = 0;
    for (;;) {
        error = replaceStep.load()(temporary, path);
        if (error == 0) {
            return true;
        }
        // Time is tested only after an attempt, so even a negative timeoutMs gets one try. The
        // wait blocks the calling thread.
        if (!host::file_replace::IsBusy(error) || elapsed.elapsed() > timeoutMs) {
            break;
        }
        QThread::msleep(RETRY_INTERVAL_MS);
    }
    QFile::remove(temporary);
    if (errorText) {
        *errorText = QStringLiteral("cannot replace %1 (error %2)").arg(path).arg(error);
    }
    return false;
}

QByteArray readFileShared(const QString& path, bool* opened) {
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly);
    if (opened) {
        *opened = ok;
    }
    QByteArray gathered;
    if (!ok) {
        return gathered;
    }
    for (;;) {
        const QByteArray chunk = file.read(READ_CHUNK_BYTES);
        // An empty chunk means the end or a read error; either way the caller gets what was
        // gathered so far.
        if (chunk.isEmpty() || gathered.size() > READ_LIMIT_BYTES) {
            break;
        }
        gathered += chunk;
    }
    return gathered;
}
