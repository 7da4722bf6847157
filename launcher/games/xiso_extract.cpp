// xiso::Image::extractAll: the disc into a new folder beside the target, swapped in at the end.
#include "launcher/games/xiso_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/file_copy/file_copy.h"

namespace xiso {

namespace {

namespace fs = std::filesystem;

QString tr(const char* text) {
    return QCoreApplication::translate("xiso", text);
}

// Returns false so that a failing caller can report and leave in one statement; a null `error`
// just drops the text.
bool setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// Goes through Qt's file-name encoding, so std::filesystem gets the same bytes that QFile would
// use for this path.
fs::path hostPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString systemText(int error) {
    return QString::fromLocal8Bit(host::file_copy::ErrorText(error));
}

// Moves what `from` holds and `into` does not into `into`, folder by folder: the disc's files
// replace files of the same path, everything else in the old folder stays.
void keepOthers(const fs::path& from, const fs::path& into) {
    // Errors are not reported: an item that cannot be moved is passed over and the walk goes on
    // with the next one.
    std::error_code code;
    // The listing is finished before anything is renamed, because moving items out of a folder
    // while iterating it may skip or repeat some.
    std::vector<fs::directory_entry> items;
    for (const fs::directory_entry& item : fs::directory_iterator(from, code)) {
        items.push_back(item);
    }
    for (const fs::directory_entry& item : items) {
        const fs::path to = into / item.path().filename();
        // Looks at the name itself and not where a link points, so a dangling link in `into` still
        // counts as taken and is not overwritten.
        const fs::file_status there = fs::symlink_status(to, code);
        if (!fs::exists(there)) {
            // A folder missing from the disc moves whole with one rename. With `saves/` and
            // `default.xbe` in the old folder and only `default.xbe` on the disc, `saves/` moves
            // and the old `default.xbe` stays in `from`, to be deleted with it.
            fs::rename(item.path(), to, code);
        } else if (fs::is_directory(there) && item.is_directory(code) && !item.is_symlink(code)) {
            // Merges only where both sides are real folders; links are not followed, and where a
            // file meets a folder the disc's item wins.
            keepOthers(item.path(), to);
        }
    }
}

// Puts the finished `staging` folder where `target` is; what is left of the old `target` is
// removed.
bool swapIn(const fs::path& staging, const fs::path& target, QString* error) {
    std::error_code code;
    // Nothing at the target, not even a dangling link: a single rename finishes the job and there
    // is no old content to merge.
    if (!fs::exists(fs::symlink_status(target, code))) {
        fs::rename(staging, target, code);
        return code ? setError(error, tr("Cannot make the folder %1: %2")
                                          .arg(native(QFile::decodeName(target.c_str())),
                                               QString::fromStdString(code.message())))
                    : true;
    }
    // After a successful exchange the previous target lies under the staging path, so that is
    // where the old content is looked for by default.
    fs::path old = staging;
    if (host::file_copy::Exchange(staging.string(), target.string()) != 0) {
        // One step at a time where the file system cannot swap two folders.
        old += "-old";
        // The old folder steps aside first, to the staging name plus "-old", so the target's name
        // is free for the second rename.
        fs::rename(target, old, code);
        if (!code) {
            fs::rename(staging, target, code);
            if (code) {
                // The new folder could not take the place, so the old one goes back. A separate
                // error code keeps the first failure for the message below.
                std::error_code ignored;
                fs::rename(old, target, ignored);
            }
        }
        if (code) {
            return setError(error, tr("Cannot replace the folder %1: %2")
                                       .arg(native(QFile::decodeName(target.c_str())),
                                            QString::fromStdString(code.message())));
        }
    }
    // From here the new folder is in place, so the result is true even if leftovers cannot be
    // moved or deleted. The merge has to come before the removal, which takes everything still in
    // `old`.
    keepOthers(old, target);
    fs::remove_all(old, code);
    return true;
}

// The folder the files go into: a target that is a link to a folder keeps being that link and
// the files go where it points. Empty when the target is neither a folder nor missing.
QString resolvedTarget(const QString& target) {
    const QString folder = QFileInfo(target).absoluteFilePath();
    const QFileInfo info(folder);
    // isDir() follows the link. Using the canonical path means the staging folder is created
    // beside the real folder, and the swap replaces that folder instead of the link.
    if (info.isSymLink() && info.isDir()) {
        return info.canonicalFilePath();
    }
    // Catches links that dangle or lead to a file, and plain files; a path where nothing exists
    // passes and is returned as it is.
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        return QString();
    }
    return folder;
}

constexpr char STAGING_INFIX[] = "-extracting-";
constexpr int STAGING_SUFFIX_CHARS = 6; // QTemporaryDir's XXXXXX

// For a target `/games/Disc` this gives ".Disc-extracting-". Creation and clean-up both build the
// name here, so they must keep agreeing on it.
QString stagingPrefix(const QString& folder) {
    return QLatin1Char('.') + QFileInfo(folder).fileName() + QLatin1String(STAGING_INFIX);
}

} // namespace

int removeStaleStaging(const QString& target) {
    // Resolved as in extractAll, so for a linked target the search runs beside the folder the link
    // points to, where the staging was made.
    const QString folder = resolvedTarget(target);
    if (folder.isEmpty()) {
        return 0;
    }
    const QString prefix = stagingPrefix(folder);
    const fs::path parent = hostPath(QFileInfo(folder).absolutePath());
    std::error_code code;
    std::vector<fs::path> stale;
    // A parent that cannot be listed gives an empty loop and a result of 0. Matches are collected
    // first and deleted afterwards, so the iteration does not run over a changing folder.
    for (const fs::directory_entry& item : fs::directory_iterator(parent, code)) {
        const QString name = QFile::decodeName(item.path().filename().c_str());
        // The exact length matters: for ".Disc-extracting-" (17 characters) only names of 23
        // characters qualify, so a longer name with the same beginning is left alone.
        if (!name.startsWith(prefix) || name.size() != prefix.size() + STAGING_SUFFIX_CHARS ||
            !item.is_directory(code) || item.is_symlink(code)) {
            continue;
        }
        const QStringView suffix = QStringView(name).mid(prefix.size());
        // isLetterOrNumber() also accepts letters of other scripts, so the ASCII bound is needed
        // to keep to the kind of suffix a staging folder has.
        if (std::all_of(suffix.begin(), suffix.end(),
                        [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); })) {
            stale.push_back(item.path());
        }
    }
    int removed = 0;
    for (const fs::path& path : stale) {
        if (fs::remove_all(path, code) != static_cast<std::uintmax_t>(-1) && !code) {
            ++removed;
        }
    }
    return removed;
}

bool Image::extractAll(const QString& target, const std::atomic<bool>& cancel,
                       std::atomic<qint64>& bytesDone, std::atomic<int>& filesDone,
                       QString* error) {
    // Pointers into m_entries, sorted without copying the entries; the list must not change until
    // the extraction ends.
    std::vector<const Entry*> order;
    order.reserve(static_cast<size_t>(m_entries.size()));
    for (const Entry& entry : m_entries) {
        order.push_back(&entry);
    }
    // Ascending sectors let the image be read mostly forwards. The sort is stable, so entries with
    // the same start sector keep their listing order.
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
        return a->startSector < b->startSector;
    });

    const QString folder = resolvedTarget(target);
    if (folder.isEmpty()) {
        return setError(
            error,
            tr("Cannot make the folder %1.").arg(native(QFileInfo(target).absoluteFilePath())));
    }
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent)) {
        return setError(error, tr("Cannot make the folder %1.").arg(native(parent)));
    }
    // What an extraction that was killed left beside the target goes before a new one begins.
    removeStaleStaging(folder);
    // Beside the target, so the final step is a rename within one parent folder and not a copy.
    // The object deletes the folder on every early return below.
    QTemporaryDir staging(parent + QLatin1Char('/') + stagingPrefix(folder) +
                          QString(STAGING_SUFFIX_CHARS, QLatin1Char('X')));
    if (!staging.isValid()) {
        return setError(error, tr("Cannot make the folder %1.").arg(native(parent)));
    }
    // QTemporaryDir makes a folder only its owner can enter. This one becomes the target, so it
    // gets the usual 0755 rights.
    QFile::setPermissions(staging.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
    const fs::path root = hostPath(staging.path());
    // Messages name the path under the final folder, since the staging path means nothing to the
    // user.
    const QDir shown(folder);
    std::vector<char> buffer(static_cast<size_t>(host::file_copy::BUFFER_BYTES));
    const qint64 imageBytes = m_file.size();
    fs::path lastFolder;

    for (const Entry* entry : order) {
        const fs::path to = root / entry->hostPath.toStdString();
        const auto path = [&shown, entry] { return native(shown.filePath(entry->path)); };
        std::error_code code;
        if (entry->folder) {
            // Folder entries are created for their own sake, so empty folders appear too. They do
            // not count in `filesDone`.
            fs::create_directories(to, code);
            if (code) {
                return setError(error, tr("Cannot make the folder %1.").arg(path()));
            }
            continue;
        }
        // Files of one folder mostly follow each other.
        if (to.parent_path() != lastFolder) {
            // Sorting by sector can put a file ahead of its folder's entry, so the parents are
            // made here when needed.
            fs::create_directories(to.parent_path(), code);
            if (code) {
                return setError(
                    error, tr("Cannot make the folder %1.")
                               .arg(native(QFileInfo(shown.filePath(entry->path)).absolutePath())));
            }
            lastFolder = to.parent_path();
        }
        const auto cutShort = [entry] {
            return tr("The image is cut short (%1 lies past its end).").arg(entry->path);
        };
        const qint64 at =
            m_partitionOffset + static_cast<qint64>(entry->startSector) * SECTOR_BYTES;
        // Comparing with what remains avoids adding up to an overflow, and the first test keeps
        // that remainder from being negative. In a 10000-byte image, a file at 9000 may have 1000
        // bytes but not 1001.
        if (at > imageBytes || qint64{entry->size} > imageBytes - at) {
            return setError(error, cutShort());
        }
        // Checked per file as well as during the copy, so a cancel is noticed before another file
        // is created.
        if (cancel.load()) {
            return setError(error, tr("Cancelled."));
        }
        // A new file in the new folder: nothing that was there before (a link, a hard link to a
        // file elsewhere) can be written through.
        int createError = 0;
        const int out = host::file_copy::CreateNew(to.string(), &createError);
        if (out < 0) {
            return setError(error, tr("Cannot write %1: %2").arg(path(), systemText(createError)));
        }
        const host::file_copy::CopyResult copied = host::file_copy::CopyRange(
            m_file.handle(), at, out, entry->size, buffer.data(), [&](int64_t bytes) {
                // Counts bytes as they are copied, also those of a file that fails later;
                // returning false stops the copy.
                bytesDone += bytes;
                return !cancel.load();
            });
        // Closed before the outcome is looked at, so no path below leaks the descriptor.
        const int closeError = host::file_copy::Close(out);
        QString failure;
        switch (copied.outcome) {
        case host::file_copy::Outcome::SourceShort:
            failure = cutShort();
            break;
        case host::file_copy::Outcome::WriteFailed:
            failure =
                tr("Cannot write %1: %2 (is the disk full?)").arg(path(), systemText(copied.error));
            break;
        case host::file_copy::Outcome::Stopped:
            failure = tr("Cancelled.");
            break;
        case host::file_copy::Outcome::Done:
            // Some file systems report a failed write only on close, so a complete copy still
            // counts as failed then. After other outcomes the earlier cause is the one shown.
            if (closeError != 0) {
                failure = tr("Cannot write %1: %2 (is the disk full?)")
                              .arg(path(), systemText(closeError));
            }
            break;
        }
        if (!failure.isEmpty()) {
            return setError(error, failure);
        }
        ++filesDone;
    }
    // All files are written and closed by now, and `cancel` is no longer looked at. If the swap
    // fails, the staging folder is deleted when `staging` goes out of scope.
    return swapIn(root, hostPath(folder), error);
}

} // namespace xiso
