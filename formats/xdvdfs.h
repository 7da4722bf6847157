#pragma once

// The Xbox disc file system (XDVDFS): 2048-byte sectors, a volume descriptor 0x10000 bytes into
// the game partition, and one directory table per folder holding a binary tree of entries. An
// entry is {left, right (in 4-byte units from the table's start, 0 for none), first sector,
// size, attributes, name length, name}; names are kept as the disc's bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace formats::xdvdfs {

inline constexpr uint64_t SECTOR_BYTES = 2048;
inline constexpr uint64_t VOLUME_AT = 0x10000; // from the partition's start
inline constexpr uint64_t GAME_PARTITION_AT = 0x18300000;
inline constexpr std::string_view MAGIC = "MICROSOFT*XBOX*MEDIA";
inline constexpr uint64_t VOLUME_BYTES = 28; // magic, root table sector and size
inline constexpr uint64_t ENTRY_HEADER_BYTES = 14;
inline constexpr uint16_t PADDING = 0xFFFF; // a left (and right) link of unused table space
inline constexpr uint8_t ATTRIBUTE_FOLDER = 0x10;

struct Volume {
    uint32_t root_sector = 0;
    uint32_t root_size = 0;
};

// True when `bytes` starts with the volume descriptor's magic.
bool HasMagic(std::span<const uint8_t> bytes);

// The root table of a volume descriptor; false when `bytes` is short or lacks the magic.
bool ReadVolume(std::span<const uint8_t> bytes, Volume& volume);

struct Entry {
    uint16_t left = 0;
    uint16_t right = 0;
    uint32_t sector = 0;
    uint32_t size = 0;
    uint8_t attributes = 0;
    std::string_view name; // into the table's bytes

    bool folder() const { return (attributes & ATTRIBUTE_FOLDER) != 0; }
};

// The table offset of a left or right link.
constexpr uint64_t LinkOffset(uint16_t link) {
    return uint64_t{link} * 4;
}

// The byte offset of a sector from the partition's start.
constexpr uint64_t SectorOffset(uint32_t sector) {
    return uint64_t{sector} * SECTOR_BYTES;
}

// The entry at `offset` of a directory table; false when its header or name does not lie inside
// the table. Padding is read like any entry: the caller decides what a link of 0xFFFF means.
bool ReadEntry(std::span<const uint8_t> table, uint64_t offset, Entry& entry);

// A name a disc may hold, the same for every reader: not empty, not "." or "..", and no "/",
// "\\", ":" or control character (below 0x20, or 0x7F). Bytes above 0x7F are the disc's own and
// are kept as they are.
bool UsableName(std::string_view name);

// Two names of one folder are the same when their keys are: ASCII letters in upper case, every
// other byte as it is (a folder holding both is refused).
std::string NameKey(std::string_view name);

} // namespace formats::xdvdfs
