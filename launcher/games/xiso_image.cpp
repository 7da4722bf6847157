#include "launcher/games/xiso_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <vector>

namespace xiso {

namespace {

constexpr char MAGIC[] = "MICROSOFT*XBOX*MEDIA";
constexpr qint64 MAGIC_BYTES = 20;
constexpr qint64 VOLUME_READ_BYTES = 28;
constexpr qint64 ENTRY_HEADER_BYTES = 14;
constexpr uint16_t PADDING = 0xFFFF;
constexpr uint8_t FOLDER_ATTRIBUTE = 0x10;

QString tr(const char* text) {
    return QCoreApplication::translate("xiso", text);
}

bool setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
    return false;
}

uint16_t u16At(const QByteArray& bytes, qint64 at) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32At(const QByteArray& bytes, qint64 at) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

qint64 sectorOffset(uint32_t sector) {
    return static_cast<qint64>(sector) * SECTOR_BYTES;
}

// A name the disc may hold: not empty, not "." or "..", no "/", ":", "\\" or control character.
bool usableName(const QByteArray& name) {
    if (name.isEmpty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.cbegin(), name.cend(), [](char c) {
        const auto byte = static_cast<uint8_t>(c);
        return c == '/' || c == ':' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

QByteArray upperAscii(QByteArray name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

// The entries of one table in listing order: the tree is walked from offset 0 with a stack,
// right subtrees before left ones; offsets seen before, entries past the end and padding are
// skipped.
bool readEntries(const QByteArray& table, const QString& prefix, const QByteArray& hostPrefix,
                 qsizetype room, std::vector<Entry>& children, QString* error) {
    const qint64 tableSize = table.size();
    std::vector<qint64> stack{0};
    QSet<qint64> visited;
    QSet<QByteArray> names; // in upper case: the runtime finds names ignoring case
    while (!stack.empty()) {
        const qint64 at = stack.back();
        stack.pop_back();
        if (visited.contains(at) || tableSize - at < ENTRY_HEADER_BYTES) {
            continue;
        }
        visited.insert(at);
        const uint16_t left = u16At(table, at);
        const uint16_t right = u16At(table, at + 2);
        if (left == PADDING && right == PADDING) {
            continue;
        }
        const qint64 nameBytes = static_cast<uint8_t>(table[at + 13]);
        if (at + ENTRY_HEADER_BYTES + nameBytes > tableSize) {
            continue;
        }
        const QByteArray name = table.mid(at + ENTRY_HEADER_BYTES, nameBytes);
        if (!usableName(name)) {
            return setError(error, tr("The disc has a file name that cannot be used: %1")
                                       .arg(QString::fromLatin1(name)));
        }
        if (qsizetype(children.size()) >= room) {
            return setError(error, tr("The disc lists too many files."));
        }
        const QByteArray key = upperAscii(name);
        if (names.contains(key)) {
            return setError(error, tr("The disc has two files named %1 in one folder.")
                                       .arg(prefix + QString::fromLatin1(name)));
        }
        names.insert(key);
        Entry entry;
        entry.path = prefix + QString::fromLatin1(name);
        entry.hostPath = hostPrefix + name;
        entry.startSector = u32At(table, at + 4);
        entry.size = u32At(table, at + 8);
        entry.folder = (static_cast<uint8_t>(table[at + 12]) & FOLDER_ATTRIBUTE) != 0;
        children.push_back(std::move(entry));
        if (left != 0) {
            stack.push_back(static_cast<qint64>(left) * 4);
        }
        if (right != 0) {
            stack.push_back(static_cast<qint64>(right) * 4);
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
    bytes = m_file.read(size);
    return bytes.size() == size;
}

bool Image::open(const QString& path, QString* error) {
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
    QByteArray volume;
    if (!readExactly(m_partitionOffset + VOLUME_AT, VOLUME_READ_BYTES, volume)) {
        return setError(error, tr("The image is cut short."));
    }
    m_entries.clear();
    m_tablesRead.clear();
    m_tableBytes = 0;
    return readDirectory(u32At(volume, 20), u32At(volume, 24), QString(), 0, error);
}

bool Image::findVolume(QString* error) {
    for (const qint64 offset : KNOWN_PARTITIONS) {
        QByteArray magic;
        if (readExactly(offset + VOLUME_AT, MAGIC_BYTES, magic) &&
            magic == QByteArray(MAGIC, MAGIC_BYTES)) {
            m_partitionOffset = offset;
            return true;
        }
    }
    for (qint64 window = 0; window < SCAN_LIMIT_BYTES; window += SCAN_WINDOW_BYTES) {
        if (!m_file.seek(window)) {
            break;
        }
        const QByteArray bytes = m_file.read(SCAN_WINDOW_BYTES);
        if (bytes.size() < MAGIC_BYTES) {
            break;
        }
        for (qint64 i = 0; i + MAGIC_BYTES <= bytes.size(); i += SECTOR_BYTES) {
            if (window + i >= VOLUME_AT &&
                std::equal(MAGIC, MAGIC + MAGIC_BYTES, bytes.constData() + i)) {
                m_partitionOffset = window + i - VOLUME_AT;
                return true;
            }
        }
    }
    return setError(error, tr("This is not an Xbox disc image (no Xbox file system in it)."));
}

bool Image::readDirectory(uint32_t startSector, uint32_t size, const QString& prefix, int depth,
                          QString* error) {
    return readTable(startSector, size, prefix, prefix.toLatin1(), depth, error);
}

bool Image::readTable(uint32_t startSector, uint32_t size, const QString& prefix,
                      const QByteArray& hostPrefix, int depth, QString* error) {
    if (size == 0) {
        return true;
    }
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
    m_tablesRead.insert(startSector);
    m_tableBytes += size;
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
        if (m_entries.size() >= MAX_ENTRIES) {
            return setError(error, tr("The disc lists too many files."));
        }
        m_entries.append(entry);
        if (entry.folder && !readTable(entry.startSector, entry.size, entry.path + QLatin1Char('/'),
                                       entry.hostPath + '/', depth + 1, error)) {
            return false;
        }
    }
    return true;
}

bool Image::readAt(const Entry& entry, QByteArray& bytes, QString* error) {
    if (!readExactly(m_partitionOffset + sectorOffset(entry.startSector), entry.size, bytes)) {
        bytes.clear();
        return setError(error,
                        tr("The image is cut short (%1 lies past its end).").arg(entry.path));
    }
    return true;
}

std::optional<Entry> Image::findFile(const QString& path) const {
    for (const Entry& entry : m_entries) {
        if (!entry.folder && entry.path.compare(path, Qt::CaseInsensitive) == 0) {
            return entry;
        }
    }
    return std::nullopt;
}

int Image::fileCount() const {
    return static_cast<int>(std::count_if(m_entries.cbegin(), m_entries.cend(),
                                          [](const Entry& e) { return !e.folder; }));
}

qint64 Image::totalFileBytes() const {
    qint64 total = 0;
    for (const Entry& entry : m_entries) {
        if (!entry.folder) {
            total += entry.size;
        }
    }
    return total;
}

} // namespace xiso
