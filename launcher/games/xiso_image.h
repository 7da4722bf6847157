#pragma once

// Read-only view of an Xbox disc image (XDVDFS): finds the game partition, lists the disc and
// reads or extracts its files. One thread at a time; the Build page's jobs share it through a
// shared pointer.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

#include "formats/xdvdfs.h"

namespace xiso {

inline constexpr qint64 SECTOR_BYTES = formats::xdvdfs::SECTOR_BYTES;
inline constexpr qint64 VOLUME_AT = formats::xdvdfs::VOLUME_AT; // after the partition start
inline constexpr qint64 KNOWN_PARTITIONS[] = {0, formats::xdvdfs::GAME_PARTITION_AT, 0x0FD90000,
                                              0x02080000};
inline constexpr qint64 SCAN_WINDOW_BYTES = 0x400000;
inline constexpr qint64 SCAN_LIMIT_BYTES = 0x80000000;
inline constexpr int MAX_DEPTH = 32; // the root is level 0
inline constexpr int MAX_ENTRIES = 200000;
inline constexpr qint64 COPY_BUFFER_BYTES = 0x400000;

struct Entry {
    QString path; // relative to the disc root, "/"-separated
    uint32_t startSector = 0;
    uint32_t size = 0;
    bool folder = false;
};

class Image final {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    bool open(const QString& path, QString* error);
    bool findVolume(QString* error);
    bool readDirectory(uint32_t startSector, uint32_t size, const QString& prefix, int depth,
                       QString* error);
    bool readAt(const Entry& entry, QByteArray& bytes, QString* error);
    // The first file (not folder) whose path equals `path`, ignoring case.
    std::optional<Entry> findFile(const QString& path) const;
    int fileCount() const;
    qint64 totalFileBytes() const;
    // Writes every folder and file under `target`, in start-sector order. The caller owns the
    // three atomics and may read them (and set `cancel`) from another thread meanwhile.
    bool extractAll(const QString& target, const std::atomic<bool>& cancel,
                    std::atomic<qint64>& bytesDone, std::atomic<int>& filesDone, QString* error);

    qint64 partitionOffset() const { return m_partitionOffset; }
    const QList<Entry>& entries() const { return m_entries; }

private:
    bool readExactly(qint64 at, qint64 size, QByteArray& bytes);

    QFile m_file;
    qint64 m_partitionOffset = 0;
    QList<Entry> m_entries;
};

// A name the disc may hold: not empty, not "." or "..", no "/", ":", "\" or control character.
bool usableName(const QString& name);

} // namespace xiso
