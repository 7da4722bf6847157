/*
 * Builds a lock and an event out of files, so that separate processes can meet by path or name.
 * Both acquire calls go through take, which gives up a lock already held before it opens the new
 * path; Adopt replaces the held lock only after its checks pass. An event is up to two files: one
 * says that it exists, and a second with .set appended says that it was signalled. The waiting
 * side creates the event before the other side signals it, because creation clears the signal.
 */
#include "host/named_lock/named_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace host::named_lock {

FileLock::~FileLock() {
    Release();
}

bool FileLock::take(const std::filesystem::path& path, bool wait) {
    Release();
    m_error = 0;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    int result;
    do {
        result = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // With LOCK_NB a lock held elsewhere gives EWOULDBLOCK; it is stored as 0 so that callers
        // can tell a busy lock from a real failure.
        m_error = errno == EWOULDBLOCK ? 0 : errno;
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool FileLock::Adopt(const std::filesystem::path& path, int fd) {
    struct stat inherited {};
    struct stat named {};
    // Device and inode together identify a file, so a descriptor opened through another path to
    // the same file still matches.
    if (fd < 0 || fstat(fd, &inherited) != 0 || stat(path.c_str(), &named) != 0 ||
        inherited.st_dev != named.st_dev || inherited.st_ino != named.st_ino) {
        return false;
    }
    // The inherited description already holds the lock; taking it again only confirms that.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    Release();
    // Keeps the lock's descriptor out of programs this process executes later.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_fd = fd;
    m_error = 0;
    return true;
}

bool FileLock::Acquire(const std::filesystem::path& path) {
    return take(path, true);
}

bool FileLock::TryAcquire(const std::filesystem::path& path) {
    return take(path, false);
}

void FileLock::Release() {
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        close(m_fd);
        m_fd = -1;
    }
}

std::filesystem::path EventPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder = runtime && *runtime ? std::filesystem::path(runtime)
                                                       : std::filesystem::temp_directory_path();
    std::string file = "brux-event-";
    // Separators are replaced so that the name stays one file in the folder: Local\go becomes
    // brux-event-Local_go.
    for (char c : name) {
        file += (c == '\\' || c == '/') ? '_' : c;
    }
    return folder / file;
}

namespace {

std::filesystem::path signalledPath(const std::string& name) {
    return EventPath(name).string() + ".set";
}

bool touch(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

} // namespace

bool CreateEvent(const std::string& name) {
    std::error_code error;
    // A marker left by an earlier use of the name would make the new event look signalled at once.
    std::filesystem::remove(signalledPath(name), error);
    return touch(EventPath(name));
}

bool EventExists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(EventPath(name), error);
}

bool SignalEvent(const std::string& name) {
    return touch(signalledPath(name));
}

bool EventSignalled(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(signalledPath(name), error);
}

void RemoveEvent(const std::string& name) {
    std::error_code error;
    std::filesystem::remove(signalledPath(name), error);
    std::filesystem::remove(EventPath(name), error);
}

} // namespace host::named_lock
