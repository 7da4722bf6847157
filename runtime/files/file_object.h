#pragma once

// An open guest file or folder: the kernel object behind a file handle. It reads either a file of
// the mounted disc image or a host file; folders list their entries for directory queries. The
// position and the listing are guarded by the object's own lock; the host file is read and written
// at given offsets, one call of the system each.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/file_handle/file_handle.h"
#include "runtime/kernel/object.h"

namespace files {

class DiscImage;

// One entry of a folder listing.
struct FolderEntry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t write_time = 0; // 100 ns units since 1601
};

class FileObject : public kernel::Object {
public:
    FileObject();
    ~FileObject() override;

    // Opens a host file or folder; false when the host refuses.
    bool OpenHost(const std::filesystem::path& path, bool folder, bool writable);
    void OpenDisc(const DiscImage& disc, uint32_t entry);
    // True for an open host file that is a regular file (not a folder or a device).
    bool IsRegularHostFile() const { return m_file.IsOpen() && m_file.IsRegular(); }

    // The bytes read or written, or -1 on a host error. Reads past the end give 0.
    int64_t Read(uint64_t offset, void* out, uint64_t size);
    int64_t Write(uint64_t offset, const void* bytes, uint64_t size);
    bool Size(uint64_t& size);
    bool SetSize(uint64_t size);
    bool Flush();
    uint64_t WriteTime();
    // Entries of a folder, sorted without regard to case.
    std::vector<FolderEntry> List();

    std::string guest_path; // resolved, upper case
    uint32_t partition = 0;
    bool folder = false;
    bool writable = false;
    bool delete_on_close = false;
    std::filesystem::path host_path; // empty for the disc image

    std::mutex lock;
    uint64_t position = 0;   // under lock
    size_t listing_next = 0; // under lock: next entry of a directory query
    std::vector<FolderEntry> listing;

private:
    const DiscImage* m_disc = nullptr;
    uint32_t m_entry = 0;
    host::file_handle::File m_file; // read and written at offsets: no lock needed
};

// Last-write time of a host file as a 64-bit file-time count.
uint64_t HostWriteTime(const std::filesystem::path& path);

} // namespace files
