#include "launcher/games/xiso_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <span>
#include <vector>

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

std::span<const uint8_t> view(const QByteArray& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

qint64 sectorOffset(uint32_t sector) {
    return static_cast<qint64>(xdvdfs::SectorOffset(sector));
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
    QByteArray bytes;
    xdvdfs::Volume volume;
    if (!readExactly(m_partitionOffset + VOLUME_AT, xdvdfs::VOLUME_BYTES, bytes) ||
        !xdvdfs::ReadVolume(view(bytes), volume)) {
        return setError(error, tr("The image is cut short."));
    }
    m_entries.clear();
    return readDirectory(volume.root_sector, volume.root_size, QString(), 0, error);
}

bool Image::findVolume(QString* error) {
    for (const qint64 offset : KNOWN_PARTITIONS) {
        QByteArray magic;
        if (readExactly(offset + VOLUME_AT, MAGIC_BYTES, magic) && xdvdfs::HasMagic(view(magic))) {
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
            if (window + i >= VOLUME_AT && xdvdfs::HasMagic(view(bytes).subspan(size_t(i)))) {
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
    std::vector<qint64> stack{0};
    QSet<qint64> visited;
    while (!stack.empty()) {
        const qint64 at = stack.back();
        stack.pop_back();
        xdvdfs::Entry read;
        if (visited.contains(at) || !xdvdfs::ReadEntry(view(table), uint64_t(at), read)) {
            continue;
        }
        visited.insert(at);
        if (read.left == xdvdfs::PADDING && read.right == xdvdfs::PADDING) {
            continue;
        }
        const QString name = QString::fromLatin1(read.name.data(), qsizetype(read.name.size()));
        if (!usableName(name)) {
            return setError(error,
                            tr("The disc has a file name that cannot be used: %1").arg(name));
        }
        if (m_entries.size() >= MAX_ENTRIES) {
            return setError(error, tr("The disc lists too many files."));
        }
        Entry entry;
        entry.path = prefix + name;
        entry.startSector = read.sector;
        entry.size = read.size;
        entry.folder = read.folder();
        m_entries.append(entry);
        if (entry.folder && !readDirectory(entry.startSector, entry.size,
                                           entry.path + QLatin1Char('/'), depth + 1, error)) {
            return false;
        }
        if (read.left != 0) {
            stack.push_back(static_cast<qint64>(xdvdfs::LinkOffset(read.left)));
        }
        if (read.right != 0) {
            stack.push_back(static_cast<qint64>(xdvdfs::LinkOffset(read.right)));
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
