#pragma once

// An open host file read and written at given offsets, with no shared position, so that one
// call of the system does each read or write. Errors are errno values.

#include <cstdint>
#include <string>

namespace host::file_handle {

class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading, and for writing when `write`; 0 or the errno value.
    int Open(const std::string& path, bool write);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    // The bytes read (fewer only at the end of the file), or -1.
    int64_t ReadAt(uint64_t offset, void* out, uint64_t size);
    // All `size` bytes written, or -1.
    int64_t WriteAt(uint64_t offset, const void* bytes, uint64_t size);
    bool Size(uint64_t& size) const;
    bool Resize(uint64_t size);
    // True when the open file is a regular file (not a folder or a device).
    bool IsRegular() const;

private:
    int m_fd = -1;
};

} // namespace host::file_handle
