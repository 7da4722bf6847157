/*
 * Finds the Xbox file system inside an image and flattens its directory tree into one list, which
 * lookups, totals and extraction then use. open() comes first: it locates the partition, reads the
 * volume descriptor and walks the folder tables from the root. Sector positions count from the
 * partition start, so the partition offset is added to each before reading. Reads go through one
 * shared file and move its position. Sizes and links on the disc are bounded along the way, and a
 * broken rule ends the listing with an error.
 */
#include "launcher/games/xiso_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "launcher/core/log_field.h"

namespace xiso {

namespace {

namespace xdvdfs = formats::xdvdfs;

constexpr qint64 MAGIC_BYTES = xdvdfs::MAGIC.size();

QString tr(const char* text) {
    return QCoreApplication::translate("xiso", text);
}

bool setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// Nothing is copied: the span is valid only while `bytes` lives unchanged.
std::span<const uint8_t> view(const QByteArray& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

// Relative to the partition start; callers add m_partitionOffset.
qint64 sectorOffset(uint32_t sector) {
    return static_cast<qint64>(xdvdfs::SectorOffset(sector));
}

// The entries of one table in listing order: the tree is walked from offset 0 with a stack,
// right subtrees before left ones; offsets seen before, entries past the end and padding are
// skipped.
bool readEntries(const QByteArray& table, const QString& prefix, const QByteArray& hostPrefix,
                 qsizetype room, std::vector<Entry>& children, QString* error) {
    std::vector<qint64> stack{0};
    QSet<qint64> visited;
    std::set<std::string> names; // the runtime finds names ignoring case
    while (!stack.empty()) {
        const qint64 at = stack.back();
        stack.pop_back();
        xdvdfs::Entry read;
        // The visited set ends loops in the links, which would otherwise keep the walk running
        // forever. An unreadable entry is dropped without an error, and its subtrees with it.
        if (visited.contains(at) || !xdvdfs::ReadEntry(view(table), uint64_t(at), read)) {
            continue;
        }
        visited.insert(at);
        if (read.left == xdvdfs::PADDING && read.right == xdvdfs::PADDING) {
            continue;
        }
        const QByteArray name(read.name.data(), qsizetype(read.name.size()));
        // Has to come before the name is joined into `hostPath`, because extraction uses that as a
        // path on this machine.
        if (!xdvdfs::UsableName(read.name)) {
            // The name goes to the log and the page: a disc must not be able to forge lines.
            return setError(error, tr("The disc has a file name that cannot be used: %1")
                                       .arg(logField(QString::fromLatin1(name))));
        }
        // `room` is what the whole image may still add: with 199990 entries listed already, the
        // eleventh entry of this table is refused.
        if (qsizetype(children.size()) >= room) {
            return setError(error, tr("The disc lists too many files."));
        }
        // The key ignores case, so "A.BIN" and "a.bin" in one folder collide. Refusing them keeps
        // findFile, which also ignores case, from having two candidates.
        if (!names.insert(xdvdfs::NameKey(read.name)).second) {
            return setError(error, tr("The disc has two files named %1 in one folder.")
                                       .arg(prefix + QString::fromLatin1(name)));
        }
        Entry entry;
        entry.path = prefix + QString::fromLatin1(name);
        entry.hostPath = hostPrefix + name;
        entry.startSector = read.sector;
        entry.size = read.size;
        entry.folder = read.folder();
        children.push_back(std::move(entry));
        // Offset 0 is the root of this tree, so a link of 0 can stand for no subtree.
        if (read.left != 0) {
            stack.push_back(static_cast<qint64>(xdvdfs::LinkOffset(read.left)));
        }
        if (read.right != 0) {
            stack.push_back(static_cast<qint64>(xdvdfs::LinkOffset(read.right)));
        }
    }
    return true;
}

} // namespace

bool Image::readExactly(qint64 at, qint64 size, QByteArray& bytes) {
    // A crafted size must not become a huge allocation: it has to lie within the file.
    if (at < 0 || size < 0 || at > m_file.size() || size > m_file.size() - at) {
        return false;
    }
    if (!m_file.seek(at)) {
        return false;
    }
    // A short read leaves the partial bytes in `bytes`; they may be used only when the result is
    // true.
    bytes = m_file.read(size);
    return bytes.size() == size;
}

bool Image::open(const QString& path, QString* error) {
    // QFile needs to be closed before it gets another name, and this lets one Image open several
    // files in turn.
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        return setError(
            error,
            tr("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), m_file.errorString()));
    }
    if (!findVolume(error)) {
        return false;
    }
    QByteArray bytes;
    xdvdfs::Volume volume;
    if (!readExactly(m_partitionOffset + VOLUME_AT, xdvdfs::VOLUME_BYTES, bytes) ||
        !xdvdfs::ReadVolume(view(bytes), volume)) {
        return setError(error, tr("The image is cut short."));
    }
    // The walk below adds to all three, so a second open() would otherwise repeat entries and
    // refuse tables as already read.
    m_entries.clear();
    m_tablesRead.clear();
    m_tableBytes = 0;
    return readDirectory(volume.root_sector, volume.root_size, QString(), 0, error);
}

bool Image::findVolume(QString* error) {
    // The usual places cost one tiny read each, so they are tried before the long scan. The first
    // match wins.
    for (const qint64 offset : KNOWN_PARTITIONS) {
        QByteArray magic;
        if (readExactly(offset + VOLUME_AT, MAGIC_BYTES, magic) && xdvdfs::HasMagic(view(magic))) {
            m_partitionOffset = offset;
            return true;
        }
    }
    // Reads 4 MiB at a time through at most the first 2 GiB, 512 windows. A window holds whole
    // sectors, so a magic at a sector start is never split between two of them.
    for (qint64 window = 0; window < SCAN_LIMIT_BYTES; window += SCAN_WINDOW_BYTES) {
        if (!m_file.seek(window)) {
            break;
        }
        const QByteArray bytes = m_file.read(SCAN_WINDOW_BYTES);
        if (bytes.size() < MAGIC_BYTES) {
            break;
        }
        for (qint64 i = 0; i + MAGIC_BYTES <= bytes.size(); i += SECTOR_BYTES) {
            // A hit before VOLUME_AT would put the partition start below zero. A hit at 0x400800
            // gives a partition at 0x400800 minus VOLUME_AT.
            if (window + i >= VOLUME_AT && xdvdfs::HasMagic(view(bytes).subspan(size_t(i)))) {
                m_partitionOffset = window + i - VOLUME_AT;
                return true;
            }
        }
    }
    return setError(error, tr("This is not an Xbox disc image (no Xbox file system in it)."));
}

// Appends to m_entries without clearing them, and needs m_partitionOffset to be set. The prefix
// converts back to disc bytes because names are read as Latin-1, one character per byte.
bool Image::readDirectory(uint32_t startSector, uint32_t size, const QString& prefix, int depth,
                          QString* error) {
    return readTable(startSector, size, prefix, prefix.toLatin1(), depth, error);
}

bool Image::readTable(uint32_t startSector, uint32_t size, const QString& prefix,
                      const QByteArray& hostPrefix, int depth, QString* error) {
    // An empty folder has no table, so its start sector is neither read nor recorded.
    if (size == 0) {
        return true;
    }
    // With the root at 0, level 32 is still listed and level 33 is refused, which also bounds the
    // recursion.
    if (depth > MAX_DEPTH) {
        return setError(error, tr("The disc's folders nest too deep."));
    }
    // A crafted disc can make tables huge, share them between folders or let them overlap; each
    // costs a read, so their bytes are bounded before anything is read.
    if (size > MAX_TABLE_BYTES) {
        return setError(error, tr("The disc has a folder table of more than 64 MiB: the image is "
                                  "damaged."));
    }
    if (m_tablesRead.contains(startSector)) {
        return setError(error, tr("The disc has a folder that points at a folder table already "
                                  "read: the image is damaged."));
    }
    // Recorded before the subfolders are visited, so a folder that points back at its own parent
    // is refused and not followed in circles.
    m_tablesRead.insert(startSector);
    m_tableBytes += size;
    // Three tables of 40 MiB in a 100 MiB image pass at 40 and 80 and stop at 120, before the
    // third is read.
    if (m_tableBytes > m_file.size()) {
        return setError(error, tr("The disc's folder tables add up to more than the whole image: "
                                  "the image is damaged."));
    }
    std::vector<Entry> children;
    {
        QByteArray table;
        if (!readExactly(m_partitionOffset + sectorOffset(startSector), size, table)) {
            return setError(error, tr("The image is cut short (a folder lies past its end)."));
        }
        if (!readEntries(table, prefix, hostPrefix, MAX_ENTRIES - m_entries.size(), children,
                         error)) {
            return false;
        }
    } // the table's bytes are not held while its folders are listed
    for (const Entry& entry : children) {
        // Checked again because subfolders listed in between use up room that was free when this
        // table was read.
        if (m_entries.size() >= MAX_ENTRIES) {
            return setError(error, tr("The disc lists too many files."));
        }
        // A folder is appended before its contents, so parents precede their children in the list.
        // `entry` lives in `children`, so growing m_entries does not invalidate it during the
        // recursion.
        m_entries.append(entry);
        if (entry.folder && !readTable(entry.startSector, entry.size, entry.path + QLatin1Char('/'),
                                       entry.hostPath + '/', depth + 1, error)) {
            return false;
        }
    }
    return true;
}

// Loads the whole file into memory; on failure `bytes` is emptied so no partial content is left.
bool Image::readAt(const Entry& entry, QByteArray& bytes, QString* error) {
    if (!readExactly(m_partitionOffset + sectorOffset(entry.startSector), entry.size, bytes)) {
        bytes.clear();
        return setError(error,
                        tr("The image is cut short (%1 lies past its end).").arg(entry.path));
    }
    return true;
}

// Scans the list from the start and returns a copy, which stays valid after another open().
std::optional<Entry> Image::findFile(const QString& path) const {
    for (const Entry& entry : m_entries) {
        if (!entry.folder && entry.path.compare(path, Qt::CaseInsensitive) == 0) {
            return entry;
        }
    }
    return std::nullopt;
}

// extractAll adds one to `filesDone` for each of these, so a full run counted from zero ends at
// this number.
int Image::fileCount() const {
    return static_cast<int>(std::count_if(m_entries.cbegin(), m_entries.cend(),
                                          [](const Entry& e) { return !e.folder; }));
}

qint64 Image::totalFileBytes() const {
    // A single file can have nearly 4 GiB, so the sum needs 64 bits.
    qint64 total = 0;
    for (const Entry& entry : m_entries) {
        if (!entry.folder) {
            total += entry.size;
        }
    }
    return total;
}

} // namespace xiso
