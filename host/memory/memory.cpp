/*
 * Wraps Linux memory calls for reserving address space, mapping shared memory into it, changing
 * protection and giving pages back. Failing calls save errno per thread for LastError; successful
 * ones leave the earlier value in place.
 */
#include "host/memory/memory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace host::memory {
namespace {

int protection(Access access) {
    switch (access) {
    case Access::None:
        return PROT_NONE;
    case Access::Read:
        return PROT_READ;
    case Access::ReadWrite:
        return PROT_READ | PROT_WRITE;
    }
    return PROT_NONE;
}

thread_local int last_error = 0;

} // namespace

uint8_t* Reserve(uint64_t bytes) {
    // PROT_NONE claims addresses only: touching them faults until Protect or MapView opens them.
    void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) {
        last_error = errno;
        return nullptr;
    }
    return static_cast<uint8_t*>(at);
}

int CreateSharedMemory(const char* name, uint64_t bytes) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        last_error = errno;
        return -1;
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        last_error = errno;
        // errno is saved first because close may overwrite it.
        close(fd);
        return -1;
    }
    return fd;
}

bool MapView(uint8_t* at, uint64_t bytes, int handle) {
    // MAP_FIXED silently replaces whatever is mapped in the range, so the caller must own all of
    // it.
    void* view = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, handle, 0);
    if (view == MAP_FAILED) {
        last_error = errno;
        return false;
    }
    return true;
}

bool Protect(uint8_t* at, uint64_t bytes, Access access) {
    if (mprotect(at, bytes, protection(access)) != 0) {
        last_error = errno;
        return false;
    }
    return true;
}

bool Discard(uint8_t* at, uint64_t bytes) {
    // Private anonymous pages read as zero afterwards, but a shared view gets its old contents
    // back from the memory object.
    if (madvise(at, bytes, MADV_DONTNEED) != 0) {
        last_error = errno;
        return false;
    }
    return true;
}

bool DiscardShared(int handle, uint64_t offset, uint64_t bytes) {
    // Punching a hole frees the object's own pages, so every view reads zeros there, while its
    // size stays the same.
    if (fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(bytes)) != 0) {
        last_error = errno;
        return false;
    }
    return true;
}

const char* LastError() {
    return std::strerror(last_error);
}

} // namespace host::memory
