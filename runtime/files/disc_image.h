#pragma once

// A read-only Xbox disc image (XDVDFS): the game partition at byte 0 or at byte 0x18300000 of the
// image file, 2048-byte sectors, the volume descriptor 0x10000 bytes into the partition, and one
// directory table per folder holding a binary tree of entries. The whole tree is read and checked
// at mount; afterwards lookups take no lock and reads of file data share one file under a lock.
// One image is mounted per process (MountDisc) and shared by the game check, the code
// preparation and the guest file system.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xdvdfs.h"

namespace files {

inline constexpr uint64_t DISC_SECTOR_BYTES = formats::xdvdfs::SECTOR_BYTES;
inline constexpr uint64_t DISC_VOLUME_AT = formats::xdvdfs::VOLUME_AT;
inline constexpr uint64_t DISC_PARTITION_OFFSETS[] = {0, formats::xdvdfs::GAME_PARTITION_AT};
inline constexpr uint32_t DISC_MAX_DEPTH = 32;
inline constexpr uint32_t DISC_MAX_ENTRIES = 1u << 20;
inline constexpr uint32_t DISC_ATTRIBUTE_FOLDER = formats::xdvdfs::ATTRIBUTE_FOLDER;

class DiscImage {
public:
    struct Entry {
        std::string name;  // as stored on the disc
        std::string upper; // the name in upper case, the sort key
        bool folder = false;
        uint32_t attributes = 0;
        uint32_t sector = 0;
        uint32_t size = 0;
        std::vector<uint32_t>
            children; // folders: indexes into the entry list, sorted by upper name
    };

    // Mounts an image file; null with the reason when the file is not a well-formed image.
    static std::unique_ptr<DiscImage> Open(const std::filesystem::path& path, std::string& error);

    const std::filesystem::path& path() const { return m_path; }
    uint64_t partitionOffset() const { return m_partition; }
    // Entry 0 is the root folder.
    const Entry& entry(uint32_t index) const { return m_entries[index]; }
    size_t entryCount() const { return m_entries.size(); }
    // The child of a folder with this name (without regard to case), or -1.
    int64_t Find(uint32_t folder, std::string_view name) const;
    // Walks a relative path with '\' or '/' separators from the root; -1 when a part is missing.
    int64_t FindPath(std::string_view path) const;
    // Reads up to `size` bytes of a file from `offset`; the bytes read (0 at or past the end),
    // or -1 on a read error.
    int64_t Read(uint32_t file, uint64_t offset, void* out, uint64_t size) const;
    // A whole file; false on a read error or when it is not a file.
    bool ReadWhole(uint32_t file, std::vector<uint8_t>& out) const;

private:
    bool load(std::string& error);
    bool readTable(uint32_t folder, uint32_t sector, uint32_t size, uint32_t depth,
                   std::string& error);

    std::filesystem::path m_path;
    uint64_t m_partition = 0;
    uint64_t m_file_bytes = 0;
    std::vector<Entry> m_entries;
    std::set<uint32_t> m_tables; // sectors of the tables read so far
    uint64_t m_table_bytes = 0;  // their bytes, added up
    mutable std::mutex m_lock;
    mutable std::ifstream m_file;
};

// The process's mounted image, null when the game is a folder.
DiscImage* MountedDisc();
// Mounts `path` as the process's image; false with the reason when it is refused.
bool MountDisc(const std::filesystem::path& path, std::string& error);
// Drops the mounted image (tests).
void UnmountDisc();

// Upper case of ASCII letters; other bytes unchanged. Guest names compare this way.
std::string UpperAscii(std::string_view text);
bool EqualNoCase(std::string_view a, std::string_view b);

} // namespace files
