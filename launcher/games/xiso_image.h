#pragma once

// Read-only view of an Xbox disc image (XDVDFS): finds the game partition, lists the disc and
// reads or extracts its files. One thread at a time; the Build page's jobs share it through a
// shared pointer.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

#include "formats/xdvdfs.h"
#include "host/file_copy/file_copy.h"

namespace xiso {

inline constexpr qint64 SECTOR_BYTES = formats::xdvdfs::SECTOR_BYTES;
inline constexpr qint64 VOLUME_AT = formats::xdvdfs::VOLUME_AT; // after the partition start
inline constexpr qint64 KNOWN_PARTITIONS[] = {0, formats::xdvdfs::GAME_PARTITION_AT, 0x0FD90000,
                                              0x02080000};
inline constexpr qint64 SCAN_WINDOW_BYTES = 0x400000;
inline constexpr qint64 SCAN_LIMIT_BYTES = 0x80000000;
inline constexpr int MAX_DEPTH = 32; // the root is level 0
inline constexpr int MAX_ENTRIES = 200000;
// A directory table above this is refused (a real disc's largest is a few hundred KiB).
inline constexpr qint64 MAX_TABLE_BYTES = 64 << 20;
// Bytes copied between two looks at the cancel flag.
inline constexpr qint64 COPY_CHUNK_BYTES = host::file_copy::CHUNK_BYTES;

struct Entry {
    QString path;        // relative to the disc root, "/"-separated, each name read as Latin-1
    QByteArray hostPath; // the same with the disc's own bytes: the name the file gets here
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
    // The disc goes into a new folder beside `target`, which replaces `target` only once every
    // file is there (what `target` held and the disc does not have stays); a failed or cancelled
    // run leaves `target` as it was.
    bool extractAll(const QString& target, const std::atomic<bool>& cancel,
                    std::atomic<qint64>& bytesDone, std::atomic<int>& filesDone, QString* error);

    qint64 partitionOffset() const { return m_partitionOffset; }
    const QList<Entry>& entries() const { return m_entries; }

private:
    bool readExactly(qint64 at, qint64 size, QByteArray& bytes);
    bool readTable(uint32_t startSector, uint32_t size, const QString& prefix,
                   const QByteArray& hostPrefix, int depth, QString* error);

    QFile m_file;
    qint64 m_partitionOffset = 0;
    QList<Entry> m_entries;
    QSet<uint32_t> m_tablesRead; // start sectors
    qint64 m_tableBytes = 0;     // read so far, at most the image's size
};

// Removes the staging folders that extractions into `target` left behind when they were killed:
// the folders named ".<target's name>-extracting-" and six letters or digits beside it, nothing
// else. Returns how many were removed.
int removeStaleStaging(const QString& target);

} // namespace xiso
