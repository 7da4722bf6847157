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
    if (m_stream.is_open()) {
        m_stream.close();
    }
    if (delete_on_close && !host_path.empty()) {
        std::error_code error;
        std::filesystem::remove(host_path, error);
    }
}

bool FileObject::OpenHost(const std::filesystem::path& path, bool is_folder, bool can_write) {
    host_path = path;
    folder = is_folder;
    writable = can_write;
    if (folder) {
        return true;
    }
    std::ios::openmode mode = std::ios::binary | std::ios::in;
    if (writable) {
        mode |= std::ios::out;
    }
    m_stream.open(path, mode);
    return m_stream.is_open();
}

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
    std::lock_guard guard(lock);
    m_stream.clear();
    m_stream.seekg(static_cast<std::streamoff>(offset));
    if (!m_stream) {
        return 0;
    }
    m_stream.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    const auto got = m_stream.gcount();
    m_stream.clear();
    return got;
}

int64_t FileObject::Write(uint64_t offset, const void* bytes, uint64_t size) {
    if (folder || m_disc || !writable) {
        return -1;
    }
    std::lock_guard guard(lock);
    m_stream.clear();
    m_stream.seekp(static_cast<std::streamoff>(offset));
    m_stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // Other handles of the same file read the host file: keep it current.
    m_stream.flush();
    if (!m_stream) {
        m_stream.clear();
        return -1;
    }
    return static_cast<int64_t>(size);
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
    std::error_code error;
    size = std::filesystem::file_size(host_path, error);
    return !error;
}

bool FileObject::SetSize(uint64_t size) {
    if (folder || m_disc || !writable) {
        return false;
    }
    std::lock_guard guard(lock);
    m_stream.flush();
    std::error_code error;
    std::filesystem::resize_file(host_path, size, error);
    return !error;
}

bool FileObject::Flush() {
    if (m_disc || folder) {
        return true;
    }
    std::lock_guard guard(lock);
    m_stream.flush();
    return static_cast<bool>(m_stream);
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
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return UpperAscii(a.name) < UpperAscii(b.name);
    });
    return entries;
}

uint64_t HostWriteTime(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) {
        return 0;
    }
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const int64_t ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
    return static_cast<uint64_t>(ticks + 11644473600LL * 10000000LL);
}

} // namespace files
