/*
 * Copies a byte range between descriptors in chunks, first by asking the kernel and, once that is
 * refused, through the caller's buffer. Both ways read at explicit offsets and write at the
 * target's own position, so the buffer can take over in the middle of a chunk. The other functions
 * create, close and swap files and drop their cached pages.
 */
#include "host/file_copy/file_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace host::file_copy {

namespace {

// A write may take fewer bytes than asked, so this advances until nothing is left. A write of 0
// bytes is reported as ENOSPC, which keeps the loop from spinning.
bool writeAll(int fd, const char* data, int64_t size, int* error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// One chunk through the buffer; the bytes copied, or -1 with the outcome set.
int64_t copyBuffered(int from, int64_t offset, int to, int64_t length, char* buffer,
                     CopyResult* result) {
    int64_t done = 0;
    while (done < length) {
        const int64_t want = std::min(length - done, BUFFER_BYTES);
        const ssize_t n = ::pread(from, buffer, static_cast<size_t>(want), offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Reaching the end of the source early gives error 0, and a failed read gives its errno;
        // both count as SourceShort.
        if (n <= 0) {
            *result = {Outcome::SourceShort, n < 0 ? errno : 0};
            return -1;
        }
        int error = 0;
        if (!writeAll(to, buffer, n, &error)) {
            *result = {Outcome::WriteFailed, error};
            return -1;
        }
        done += n;
    }
    return done;
}

} // namespace

int CreateNew(const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && error) {
        *error = errno;
    }
    return fd;
}

int Close(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

CopyResult CopyRange(int from, int64_t offset, int to, int64_t length, char* buffer,
                     const std::function<bool(int64_t)>& progress) {
    CopyResult result;
    // Once cleared it stays so for the rest of the call, and later chunks go straight to the
    // buffer.
    bool kernelCopy = true;
    int64_t done = 0;
    while (done < length) {
        const int64_t chunk = std::min(length - done, CHUNK_BYTES);
        int64_t copied = 0;
        while (kernelCopy && copied < chunk) {
            // A local offset leaves the source's position alone, while the null output offset
            // makes the kernel advance the target's, where a later write continues.
            off64_t in = offset + done + copied;
            const ssize_t n =
                ::copy_file_range(from, &in, to, nullptr, static_cast<size_t>(chunk - copied), 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0) {
                return {Outcome::SourceShort, 0};
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO) {
                return {Outcome::WriteFailed, errno};
            }
            // Not offered between these two files (old kernel, other file systems): the buffer.
            kernelCopy = false;
        }
        if (copied < chunk &&
            copyBuffered(from, offset + done + copied, to, chunk - copied, buffer, &result) < 0) {
            return result;
        }
        done += chunk;
        // Asked after the last chunk too. A copy of 20 MiB reports 8, 8 and 4 MiB; a length of 0
        // reports nothing.
        if (!progress(chunk)) {
            return {Outcome::Stopped, 0};
        }
    }
    return result;
}

int Exchange(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool DropCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::fdatasync(fd);
    // The advice skips dirty pages, which is why the data is written back first. Length 0 means up
    // to the end of the file.
    const bool dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

} // namespace host::file_copy
