#pragma once

// Typed file I/O on open guest files: the work behind the NT file exports, with host values in
// and NT status codes out, and no guest memory: the exports read the guest's arguments and write
// the results back (runtime/files/file_exports.cpp). Every guest file read passes ReadFile, the
// one place a read's bytes can be logged or replayed. Called on the guest thread that made the
// call; each takes the file's own lock where it touches its position or listing.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/files/file_object.h"

namespace files {

// The two 64-bit offsets a transfer may ask for instead of a byte offset.
inline constexpr uint64_t OFFSET_FILE_POSITION = 0xFFFFFFFFFFFFFFFEull;
inline constexpr uint64_t OFFSET_END_OF_FILE = 0xFFFFFFFFFFFFFFFFull; // writes only

// Where a transfer starts for the requested offset (a byte offset or one of the two above);
// false for a negative offset.
bool TransferStart(FileObject& file, uint64_t requested, bool write, uint64_t& offset);

struct ReadResult {
    uint32_t status = 0;
    std::span<const uint8_t> bytes; // valid until the calling thread's next ReadFile
};

// Reads up to `length` bytes at `offset` and moves the position past them; end of file when
// nothing is left and something was asked for.
ReadResult ReadFile(FileObject& file, uint64_t offset, uint32_t length);

struct WriteResult {
    uint32_t status = 0;
    uint32_t count = 0;
};

// Writes `bytes` at `offset` and moves the position past them; disk full on a host error.
WriteResult WriteFile(FileObject& file, uint64_t offset, std::span<const uint8_t> bytes);

// The record of information class `info_class` (basic, standard, internal, position, mode,
// alignment, network open) in `out`; an invalid-class status for any other.
uint32_t QueryInformation(FileObject& file, uint32_t info_class, std::vector<uint8_t>& out);

// Bytes the record of a settable class takes (basic, disposition, position, allocation, end of
// file), 0 for a class that cannot be set.
uint32_t SetInformationBytes(uint32_t info_class);
// Applies such a record of at least that many bytes.
uint32_t SetInformation(FileObject& file, uint32_t info_class, std::span<const uint8_t> record);

// FILE_NETWORK_OPEN_INFORMATION: four times, allocation size, end of file, attributes.
std::vector<uint8_t> NetworkOpenInformation(FileObject& file);

// The record of volume class `info_class` (volume, size, attributes, full size) for the
// volume holding `file`.
uint32_t QueryVolumeInformation(FileObject& file, uint32_t info_class, std::vector<uint8_t>& out);

struct ListResult {
    uint32_t status = 0; // success, no such file (nothing matched) or no more files
    FolderEntry entry;
};

// The next entry of an open folder whose name matches `mask` (* and ?, without regard to
// case), in name order; `restart` starts the listing again.
ListResult NextFolderEntry(FileObject& folder, const std::string& mask, bool restart);

// FILE_DIRECTORY_INFORMATION of one entry, its name included.
std::vector<uint8_t> DirectoryInformation(const FolderEntry& entry);

// Deletes the guest path `name`, relative to `root` when there is one; an NT status.
uint32_t DeletePath(const std::shared_ptr<FileObject>& root, const std::string& name);

} // namespace files
