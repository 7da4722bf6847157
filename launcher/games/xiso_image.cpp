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

} // namespace

bool usableName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('\\') ||
            c.unicode() < 0x20) {
            return false;
        }
    }
    return true;
}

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
    if (size == 0) {
        return true;
    }
    if (depth > MAX_DEPTH) {
        return setError(error, tr("The disc's folders nest too deep."));
    }
    QByteArray table;
    if (!readExactly(m_partitionOffset + sectorOffset(startSector), size, table)) {
        return setError(error, tr("The image is cut short (a folder lies past its end)."));
    }
    const qint64 tableSize = table.size();
    std::vector<qint64> stack{0};
    QSet<qint64> visited;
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
        const QString name =
            QString::fromLatin1(table.constData() + at + ENTRY_HEADER_BYTES, nameBytes);
        if (!usableName(name)) {
            return setError(error,
                            tr("The disc has a file name that cannot be used: %1").arg(name));
        }
        if (m_entries.size() >= MAX_ENTRIES) {
            return setError(error, tr("The disc lists too many files."));
        }
        Entry entry;
        entry.path = prefix + name;
        entry.startSector = u32At(table, at + 4);
        entry.size = u32At(table, at + 8);
        entry.folder = (static_cast<uint8_t>(table[at + 12]) & FOLDER_ATTRIBUTE) != 0;
        m_entries.append(entry);
        if (entry.folder && !readDirectory(entry.startSector, entry.size,
                                           entry.path + QLatin1Char('/'), depth + 1, error)) {
            return false;
        }
        if (left != 0) {
            stack.push_back(static_cast<qint64>(left) * 4);
        }
        if (right != 0) {
            stack.push_back(static_cast<qint64>(right) * 4);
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

bool Image::extractAll(const QString& target, const std::atomic<bool>& cancel,
                       std::atomic<qint64>& bytesDone, std::atomic<int>& filesDone,
                       QString* error) {
    std::vector<const Entry*> order;
    order.reserve(static_cast<size_t>(m_entries.size()));
    for (const Entry& entry : m_entries) {
        order.push_back(&entry);
    }
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
        return a->startSector < b->startSector;
    });
    const QDir root(target);
    if (!QDir().mkpath(target)) {
        return setError(error,
                        tr("Cannot make the folder %1.").arg(QDir::toNativeSeparators(target)));
    }
    // Names are checked when the disc is listed; a link already in the target folder must not
    // lead the writes elsewhere either, so folders are made one level at a time and an existing
    // level has to be a real folder.
    const auto makeFolder = [&root](const QString& relative) {
        QString path = root.path();
        for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            const QFileInfo info(path);
            if (info.isSymLink() || (info.exists() && !info.isDir())) {
                return false;
            }
            if (!info.exists() && !QDir().mkdir(path)) {
                return false;
            }
        }
        return true;
    };
    QByteArray buffer;
    buffer.resize(COPY_BUFFER_BYTES);
    for (const Entry* entry : order) {
        const QString path = root.filePath(entry->path);
        if (entry->folder) {
            if (!makeFolder(entry->path)) {
                return setError(
                    error, tr("Cannot make the folder %1.").arg(QDir::toNativeSeparators(path)));
            }
            continue;
        }
        const QString folder = QFileInfo(path).absolutePath();
        const qsizetype slash = entry->path.lastIndexOf(QLatin1Char('/'));
        if (!makeFolder(slash < 0 ? QString() : entry->path.left(slash))) {
            return setError(error,
                            tr("Cannot make the folder %1.").arg(QDir::toNativeSeparators(folder)));
        }
        if (QFileInfo(path).isSymLink()) {
            QFile::remove(path);
        }
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return setError(
                error,
                tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), out.errorString()));
        }
        const auto abandon = [&out](QString* error, const QString& text) {
            out.close();
            out.remove();
            return setError(error, text);
        };
        const QString cutShort =
            tr("The image is cut short (%1 lies past its end).").arg(entry->path);
        if (!m_file.seek(m_partitionOffset + sectorOffset(entry->startSector))) {
            return abandon(error, cutShort);
        }
        qint64 remaining = entry->size;
        while (remaining > 0) {
            if (cancel.load()) {
                return abandon(error, tr("Cancelled."));
            }
            const qint64 n = std::min(remaining, COPY_BUFFER_BYTES);
            if (m_file.read(buffer.data(), n) != n) {
                return abandon(error, cutShort);
            }
            if (out.write(buffer.constData(), n) != n) {
                const QString reason = out.errorString();
                return abandon(error, tr("Cannot write %1: %2 (is the disk full?)")
                                          .arg(QDir::toNativeSeparators(path), reason));
            }
            remaining -= n;
            bytesDone += n;
        }
        if (!out.flush()) {
            const QString reason = out.errorString();
            return abandon(error, tr("Cannot write %1: %2 (is the disk full?)")
                                      .arg(QDir::toNativeSeparators(path), reason));
        }
        out.close();
        ++filesDone;
    }
    return true;
}

} // namespace xiso
