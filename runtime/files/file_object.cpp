/*
 * Gives one interface to two kinds of storage: with m_disc set, reads, sizes and listings come
 * from an entry of the disc image, otherwise from the host file or folder at host_path. OpenHost
 * or OpenDisc must come first, because they set the fields on which the other methods branch.
 * Folders have no open host file behind them, so byte reads, writes and resizes refuse them. The
 * object's end closes the host file and carries out a pending deletion.
 */
#include "runtime/files/file_object.h"

#include <algorithm>
#include <chrono>

#include "runtime/files/disc_image.h"

namespace files {

// I/O completes before each call returns, so a file is always signalled for its waiters.
FileObject::FileObject() : Object(kernel::ObjectKind::File, true) {
    signal_state = 1;
}

FileObject::~FileObject() {
    // Closed before the removal, since some hosts refuse to remove an open file. The error_code
    // form keeps a failed removal, such as that of a folder with entries, from throwing out of the
    // destructor.
    m_file.Close();
    if (delete_on_close && !host_path.empty()) {
        std::error_code error;
        std::filesystem::remove(host_path, error);
    }
}

bool FileObject::OpenHost(const std::filesystem::path& path, bool is_folder, bool can_write) {
    host_path = path;
    folder = is_folder;
    writable = can_write;
    // A folder needs no host handle, so this succeeds without asking the host whether it exists;
    // List reads it by path.
    if (folder) {
        return true;
    }
    return m_file.Open(path.string(), writable) == 0;
}

// The image is borrowed, not owned, and must outlive this object. host_path stays empty, which
// tells the destructor and SetInformation that there is no host file to delete.
void FileObject::OpenDisc(const DiscImage& disc, uint32_t entry) {
    m_disc = &disc;
    m_entry = entry;
    folder = disc.entry(entry).folder;
    writable = false;
}

int64_t FileObject::Read(uint64_t offset, void* out, uint64_t size) {
    if (folder) {
        return -1;
    }
    if (m_disc) {
        return m_disc->Read(m_entry, offset, out, size);
    }
    return m_file.ReadAt(offset, out, size);
}

int64_t FileObject::Write(uint64_t offset, const void* bytes, uint64_t size) {
    if (folder || m_disc || !writable) {
        return -1;
    }
    // Written straight to the host file, so other handles of it read it at once.
    return m_file.WriteAt(offset, bytes, size);
}

bool FileObject::Size(uint64_t& size) {
    if (m_disc) {
        size = folder ? 0 : m_disc->entry(m_entry).size;
        return true;
    }
    if (folder) {
        size = 0;
        return true;
    }
    return m_file.Size(size);
}

bool FileObject::SetSize(uint64_t size) {
    if (folder || m_disc || !writable) {
        return false;
    }
    return m_file.Resize(size);
}

bool FileObject::Flush() {
    // Writes reach the host file as they are made; nothing is held back here.
    return true;
}

uint64_t FileObject::WriteTime() {
    return m_disc ? 0 : HostWriteTime(host_path);
}

std::vector<FolderEntry> FileObject::List() {
    std::vector<FolderEntry> entries;
    if (!folder) {
        return entries;
    }
    if (m_disc) {
        for (const uint32_t child : m_disc->entry(m_entry).children) {
            const auto& entry = m_disc->entry(child);
            entries.push_back({entry.name, entry.folder, entry.folder ? 0 : entry.size, 0});
        }
        return entries;
    }
    std::error_code error;
    // An error ends the walk without throwing, so a folder that cannot be read gives an empty list
    // and one that fails midway gives the entries found so far.
    for (std::filesystem::directory_iterator it(host_path, error), end; !error && it != end;
         it.increment(error)) {
        FolderEntry entry;
        entry.name = it->path().filename().string();
        std::error_code ignored;
        entry.folder = it->is_directory(ignored);
        entry.size = entry.folder ? 0 : it->file_size(ignored);
        entry.write_time = HostWriteTime(it->path());
        entries.push_back(std::move(entry));
    }
    // The host returns entries in no particular order; sorting by the upper-cased name makes a
    // guest's listing repeatable.
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return UpperAscii(a.name) < UpperAscii(b.name);
    });
    return entries;
}

uint64_t HostWriteTime(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    // Zero stands for an unknown time, the same value WriteTime gives for disc files.
    if (error) {
        return 0;
    }
    // Counts nanoseconds from the Unix epoch, divides by 100 to get ticks, then adds the seconds
    // between the two epochs at 10000000 ticks each. One second after the Unix epoch is 10000000 +
    // 116444736000000000 = 116444736010000000.
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const int64_t ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
    return static_cast<uint64_t>(ticks + 11644473600LL * 10000000LL);
}

} // namespace files
