/*
 * Turns operations on an open FileObject into NT status codes and packed records. A transfer first
 * goes through TransferStart, which settles the byte offset, and then through ReadFile or
 * WriteFile, which do the I/O and store the new position. The query functions build each record as
 * a zeroed byte vector with fields at fixed offsets, and SetInformation takes records of the same
 * kind apart. A folder query keeps its state in the FileObject: its first call stores a filtered
 * listing and later calls step through it. The file's lock is held for the position and the
 * listing, not while bytes are transferred or a folder is read.
 */
#include "runtime/files/file_io.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "runtime/files/disc_image.h"
#include "runtime/files/file_system.h"
#include "runtime/files/guest_path.h"
#include "runtime/kernel/guest_access.h"

namespace files {
namespace {

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// Allocation sizes round up to this unit and volume sizes are counted in it. It must stay a
// multiple of SECTOR_BYTES, because the volume records report the quotient, 16384 / 512 = 32
// sectors per unit.
constexpr uint64_t CLUSTER_BYTES = 16384;
constexpr uint32_t SECTOR_BYTES = 512;

// Information classes (the console's numbers).
constexpr uint32_t FILE_BASIC_INFORMATION = 4;
constexpr uint32_t FILE_STANDARD_INFORMATION = 5;
constexpr uint32_t FILE_INTERNAL_INFORMATION = 6;
constexpr uint32_t FILE_DISPOSITION_INFORMATION = 13;
constexpr uint32_t FILE_POSITION_INFORMATION = 14;
constexpr uint32_t FILE_MODE_INFORMATION = 16;
constexpr uint32_t FILE_ALIGNMENT_INFORMATION = 17;
constexpr uint32_t FILE_ALLOCATION_INFORMATION = 19;
constexpr uint32_t FILE_END_OF_FILE_INFORMATION = 20;
constexpr uint32_t FILE_NETWORK_OPEN_INFORMATION = 34;
constexpr uint32_t FILE_FS_VOLUME_INFORMATION = 1;
constexpr uint32_t FILE_FS_SIZE_INFORMATION = 3;
constexpr uint32_t FILE_FS_ATTRIBUTE_INFORMATION = 5;
constexpr uint32_t FILE_FS_FULL_SIZE_INFORMATION = 7;

// Stores the value in host byte order. The copy allows any alignment, but the caller must already
// have sized the vector to at least `at` + 4 bytes.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
}

void put64(std::vector<uint8_t>& out, size_t at, uint64_t value) {
    std::memcpy(out.data() + at, &value, 8);
}

// Needs at least 8 bytes; SetInformation compares the record's length with SetInformationBytes
// before it gets here.
uint64_t get64(std::span<const uint8_t> record) {
    uint64_t value;
    std::memcpy(&value, record.data(), 8);
    return value;
}

// The read-only bit comes from the partition, not from how the file was opened. A folder on the
// disc partition gives 0x11 and a file there 0x01; elsewhere a folder gives 0x10 and a file 0x80.
uint32_t attributesOf(FileObject& file) {
    if (file.folder) {
        return FILE_ATTRIBUTE_DIRECTORY |
               (file.partition == CDROM_DEVICE ? FILE_ATTRIBUTE_READONLY : 0);
    }
    return file.partition == CDROM_DEVICE ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// Rounds up to whole clusters: 0 stays 0, 1 becomes 16384, 16384 stays as it is and 16385 becomes
// 32768.
uint64_t allocationOf(uint64_t size) {
    return (size + CLUSTER_BYTES - 1) / CLUSTER_BYTES * CLUSTER_BYTES;
}

bool matches(std::string_view mask, std::string_view name) {
    if (mask.empty()) {
        return true;
    }
    if (mask.front() == '*') {
        // Tries the rest of the mask on every tail of the name, the empty one included, so a star
        // can stand for no characters at all. With "*.TXT" and "A.TXT", skip 0 fails on the letter
        // and skip 1 matches.
        for (size_t skip = 0; skip <= name.size(); ++skip) {
            if (matches(mask.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    // Tested after the star, since a star may match an exhausted name while a letter or '?' needs
    // a character to consume.
    if (name.empty()) {
        return false;
    }
    const char a = UpperAscii(mask.substr(0, 1))[0];
    const char b = UpperAscii(name.substr(0, 1))[0];
    return (a == '?' || a == b) && matches(mask.substr(1), name.substr(1));
}

} // namespace

// The two special offsets have their top bit set, so they must be compared before the sign test or
// they would be refused as negative. The end-of-file value on a read does fall through to that
// test and is refused.
bool TransferStart(FileObject& file, uint64_t requested, bool write, uint64_t& offset) {
    if (requested == OFFSET_FILE_POSITION) {
        std::lock_guard guard(file.lock);
        offset = file.position;
    } else if (write && requested == OFFSET_END_OF_FILE) {
        file.Size(offset);
    } else if (requested >> 63) {
        return false;
    } else {
        offset = requested;
    }
    return true;
}

ReadResult ReadFile(FileObject& file, uint64_t offset, uint32_t length) {
    // One buffer per thread avoids an allocation for each read and lets threads read at the same
    // time. The returned span points into it, so the next read on this thread overwrites or moves
    // those bytes.
    thread_local std::vector<uint8_t> bytes;
    bytes.resize(length);
    const int64_t got = file.Read(offset, bytes.data(), length);
    // Noted before the result is looked at, so failed and end-of-file reads count too.
    NoteGuestRead();
    if (got < 0) {
        return {STATUS_UNSUCCESSFUL, {}};
    }
    // A read of zero bytes is not an end of file: it succeeds with an empty span and still sets
    // the position to `offset`. The failure and end-of-file returns leave the position alone.
    if (got == 0 && length > 0) {
        return {STATUS_END_OF_FILE, {}};
    }
    const auto count = static_cast<uint32_t>(got);
    std::lock_guard guard(file.lock);
    file.position = offset + count;
    return {kernel::STATUS_SUCCESS, {bytes.data(), count}};
}

WriteResult WriteFile(FileObject& file, uint64_t offset, std::span<const uint8_t> bytes) {
    const int64_t wrote = file.Write(offset, bytes.data(), bytes.size());
    if (wrote < 0) {
        return {STATUS_DISK_FULL, 0};
    }
    // A short write still succeeds; the count and the new position show how far it got. If 300 of
    // 512 bytes go out at offset 1000, the position becomes 1300.
    const auto count = static_cast<uint32_t>(wrote);
    std::lock_guard guard(file.lock);
    file.position = offset + count;
    return {kernel::STATUS_SUCCESS, count};
}

// Each case that succeeds replaces the whole of `out`, so nothing of an earlier record remains; an
// unknown class leaves it untouched.
uint32_t QueryInformation(FileObject& file, uint32_t info_class, std::vector<uint8_t>& out) {
    uint64_t size = 0;
    file.Size(size);
    switch (info_class) {
    case FILE_BASIC_INFORMATION: { // four times, attributes
        out.assign(40, 0);
        const uint64_t time = file.WriteTime();
        // The last-write time fills all four time fields, at bytes 0, 8, 16 and 24. The attributes
        // follow at 32 and the final four bytes stay zero.
        for (size_t at = 0; at < 32; at += 8) {
            put64(out, at, time);
        }
        put32(out, 32, attributesOf(file));
        break;
    }
    case FILE_STANDARD_INFORMATION: // allocation size, end of file, links, delete pending, folder
        out.assign(24, 0);
        put64(out, 0, allocationOf(size));
        put64(out, 8, size);
        put32(out, 16, 1);
        out[20] = file.delete_on_close ? 1 : 0;
        out[21] = file.folder ? 1 : 0;
        break;
    case FILE_INTERNAL_INFORMATION: // an index
        out.assign(8, 0);
        // Hashing the resolved path gives separate handles on one path the same index without a
        // table. The value is only good within one run, as std::hash promises no more than that.
        put64(out, 0, std::hash<std::string>{}(file.guest_path));
        break;
    case FILE_POSITION_INFORMATION: {
        out.assign(8, 0);
        std::lock_guard guard(file.lock);
        put64(out, 0, file.position);
        break;
    }
    case FILE_MODE_INFORMATION:
    case FILE_ALIGNMENT_INFORMATION:
        out.assign(4, 0);
        break;
    case FILE_NETWORK_OPEN_INFORMATION:
        out = NetworkOpenInformation(file);
        break;
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
    return kernel::STATUS_SUCCESS;
}

// Zero doubles as the mark of a class that cannot be set, and SetInformation relies on it, so a
// new settable class needs its size here as well as a case there.
uint32_t SetInformationBytes(uint32_t info_class) {
    switch (info_class) {
    case FILE_BASIC_INFORMATION:
        return 40;
    case FILE_DISPOSITION_INFORMATION:
        return 1;
    case FILE_POSITION_INFORMATION:
    case FILE_ALLOCATION_INFORMATION:
    case FILE_END_OF_FILE_INFORMATION:
        return 8;
    default:
        return 0;
    }
}

uint32_t SetInformation(FileObject& file, uint32_t info_class, std::span<const uint8_t> record) {
    if (SetInformationBytes(info_class) == 0) {
        return STATUS_INVALID_INFO_CLASS;
    }
    // This check is what lets the cases below read record[0] or eight bytes freely. A longer
    // record is accepted and its tail ignored.
    if (record.size() < SetInformationBytes(info_class)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    switch (info_class) {
    case FILE_DISPOSITION_INFORMATION:
        // The removal happens in the FileObject's destructor and works on host_path, so an object
        // without one has nothing to delete.
        if (file.partition == CDROM_DEVICE || file.host_path.empty()) {
            return STATUS_ACCESS_DENIED;
        }
        // A zero byte takes the mark back, also one set by opening with FILE_DELETE_ON_CLOSE.
        file.delete_on_close = record[0] != 0;
        break;
    case FILE_POSITION_INFORMATION: {
        std::lock_guard guard(file.lock);
        file.position = get64(record);
        break;
    }
    case FILE_END_OF_FILE_INFORMATION:
        return file.SetSize(get64(record)) ? kernel::STATUS_SUCCESS : STATUS_ACCESS_DENIED;
    default: // basic and allocation: the host keeps times and attributes and allocates as it writes
        break;
    }
    return kernel::STATUS_SUCCESS;
}

// The times take bytes 0 to 31, and the last four of the 56 stay zero. A file of 20000 bytes shows
// 32768 at byte 32 and 20000 at byte 40.
std::vector<uint8_t> NetworkOpenInformation(FileObject& file) {
    std::vector<uint8_t> out(56, 0);
    uint64_t size = 0;
    file.Size(size);
    const uint64_t time = file.WriteTime();
    for (size_t at = 0; at < 32; at += 8) {
        put64(out, at, time);
    }
    put64(out, 32, allocationOf(size));
    put64(out, 40, size);
    put32(out, 48, attributesOf(file));
    return out;
}

uint32_t QueryVolumeInformation(FileObject& file, uint32_t info_class, std::vector<uint8_t>& out) {
    uint64_t total = 0;
    uint64_t free = 0;
    if (file.partition == CDROM_DEVICE) {
        const DiscImage* disc = MountedDisc();
        total = disc ? std::filesystem::file_size(disc->path()) : 0;
    } else {
        // With the error_code form a failed query leaves both totals at zero and the call goes on.
        // On the disc partition `free` is never set, so that volume reports itself full.
        std::error_code error;
        const auto space = std::filesystem::space(DeviceFolder(file.partition), error);
        if (!error) {
            total = space.capacity;
            free = space.available;
        }
    }
    switch (info_class) {
    case FILE_FS_VOLUME_INFORMATION: // creation time, serial, label length, supports objects
        out.assign(24, 0);
        // Adding the partition number gives each partition a different serial. The label length
        // stays zero, so no label follows.
        put32(out, 8, 0x54515401 + file.partition);
        break;
    case FILE_FS_SIZE_INFORMATION: // total units, available units, sectors per unit, sector bytes
        out.assign(24, 0);
        // Division rounds down, so a part of a cluster at the end is not reported as space.
        put64(out, 0, total / CLUSTER_BYTES);
        put64(out, 8, free / CLUSTER_BYTES);
        put32(out, 16, CLUSTER_BYTES / SECTOR_BYTES);
        put32(out, 20, SECTOR_BYTES);
        break;
    case FILE_FS_ATTRIBUTE_INFORMATION: { // flags, longest name, name
        const char* name = file.partition == CDROM_DEVICE ? "CDFS" : "FATX";
        out.assign(16, 0);
        put32(out, 0, file.partition == CDROM_DEVICE ? 0x80000 : 0x2);
        put32(out, 4, 42);
        // The name's length in bytes. The four characters at byte 12 end the 16-byte record
        // without a terminator.
        put32(out, 8, 4);
        std::memcpy(out.data() + 12, name, 4);
        break;
    }
    case FILE_FS_FULL_SIZE_INFORMATION:
        out.assign(32, 0);
        put64(out, 0, total / CLUSTER_BYTES);
        put64(out, 8, free / CLUSTER_BYTES);
        put64(out, 16, free / CLUSTER_BYTES);
        put32(out, 24, CLUSTER_BYTES / SECTOR_BYTES);
        put32(out, 28, SECTOR_BYTES);
        break;
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
    return kernel::STATUS_SUCCESS;
}

// A listing_next of zero means that no listing has been taken. The mask is applied only when one
// is taken; later calls step through the stored matches whatever mask they pass.
ListResult NextFolderEntry(FileObject& folder, const std::string& mask, bool restart) {
    ListResult result;
    bool first = false;
    {
        std::lock_guard guard(folder.lock);
        if (restart || folder.listing_next == 0) {
            folder.listing = {};
            folder.listing_next = 0;
        }
        if (folder.listing_next == 0) {
            first = true;
        }
    }
    // Listed with the lock released, since walking a host folder can take long; the lock is taken
    // again to store the matches.
    std::vector<FolderEntry> listing = first ? folder.List() : std::vector<FolderEntry>{};
    std::lock_guard guard(folder.lock);
    if (first) {
        folder.listing.clear();
        for (FolderEntry& candidate : listing) {
            if (matches(mask, candidate.name)) {
                folder.listing.push_back(std::move(candidate));
            }
        }
    }
    if (folder.listing_next < folder.listing.size()) {
        result.entry = folder.listing[folder.listing_next];
        ++folder.listing_next;
        result.status = kernel::STATUS_SUCCESS;
    } else {
        // Moves past zero even when nothing matched, or the next call would list the folder again.
        // For an empty result the first call gives STATUS_NO_SUCH_FILE and sets 1, and the second
        // gives STATUS_NO_MORE_FILES.
        folder.listing_next = std::max<size_t>(folder.listing_next, 1);
        result.status = first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
    }
    return result;
}

// Bytes 0 to 7 stay zero, the times start at 8, and the name follows the 64 fixed bytes without a
// terminator. An entry named "SAVE" makes a record of 68 bytes.
std::vector<uint8_t> DirectoryInformation(const FolderEntry& entry) {
    std::vector<uint8_t> out(64 + entry.name.size(), 0);
    for (size_t at = 8; at < 40; at += 8) {
        put64(out, at, entry.write_time);
    }
    put64(out, 40, entry.size);
    put64(out, 48, allocationOf(entry.size));
    put32(out, 56, entry.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    put32(out, 60, static_cast<uint32_t>(entry.name.size()));
    std::memcpy(out.data() + 64, entry.name.data(), entry.name.size());
    return out;
}

uint32_t DeletePath(const std::shared_ptr<FileObject>& root, const std::string& name) {
    return Delete(root ? root->guest_path + "\\" + name : name);
}

} // namespace files
