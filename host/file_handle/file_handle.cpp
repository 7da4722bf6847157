/*
 * Owns one file descriptor and moves bytes at explicit offsets, looping where the system does part
 * of the work. Open comes first; on a closed File the descriptor is -1 and the system calls fail.
 */
#include "host/file_handle/file_handle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::file_handle {
namespace {

// The most one call moves on Linux.
constexpr uint64_t MOST_PER_CALL = 0x7FFFF000;

} // namespace

File::~File() {
    Close();
}

int File::Open(const std::string& path, bool write) {
    // Releases a file opened earlier, so reopening leaks nothing; if the open then fails, the
    // object is left closed.
    Close();
    m_fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return m_fd >= 0 ? 0 : errno;
}

void File::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Without this reset a second Close, or the destructor, could close a descriptor number
        // the process has since reused.
        m_fd = -1;
    }
}

int64_t File::ReadAt(uint64_t offset, void* out, uint64_t size) {
    auto* bytes = static_cast<char*>(out);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t ask = std::min(size - done, MOST_PER_CALL);
        const ssize_t got = ::pread(m_fd, bytes + done, ask, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already read are returned in place of the error; a caller that goes on from
            // there meets the error itself.
            return done != 0 ? static_cast<int64_t>(done) : -1;
        }
        done += static_cast<uint64_t>(got);
        // A regular file reads short only at its end.
        if (static_cast<uint64_t>(got) < ask) {
            break;
        }
    }
    return static_cast<int64_t>(done);
}

int64_t File::WriteAt(uint64_t offset, const void* bytes, uint64_t size) {
    const auto* data = static_cast<const char*>(bytes);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t give = std::min(size - done, MOST_PER_CALL);
        const ssize_t put = ::pwrite(m_fd, data + done, give, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Unlike ReadAt, no partial count is given, though earlier rounds may already have
            // changed the file.
            return -1;
        }
        done += static_cast<uint64_t>(put);
    }
    return static_cast<int64_t>(done);
}

bool File::Size(uint64_t& size) const {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool File::Resize(uint64_t size) {
    // Growing fills the new part with zeros; shrinking discards the tail.
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
}

bool File::IsRegular() const {
    struct stat status {};
    return ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace host::file_handle
