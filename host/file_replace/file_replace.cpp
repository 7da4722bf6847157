/*
 * Writes files whole and swaps them into place by rename. WriteWhole chains the steps: write and
 * flush a temporary, rename it over the target, flush the folder. The separate functions let a
 * caller spread those steps out, and WriteResult tells a failed creation from a failed write.
 */
#include "host/file_replace/file_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace host::file_replace {

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // Keeps the slash, so "/a" gives "/" and not an empty path.
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

int syncFolderOf(const std::string& path) {
    const int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return errno;
    }
    const int error = fsync(dir) == 0 ? 0 : errno;
    close(dir);
    return error;
}

WriteResult writeAll(const std::string& path, const char* data, std::size_t size, bool flush) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {WriteStage::Create, errno};
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands for it and the loop ends.
            const int error = written < 0 ? errno : EIO;
            close(fd);
            return {WriteStage::Write, error};
        }
        done += static_cast<std::size_t>(written);
    }
    if (flush && fsync(fd) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        close(fd);
        return {WriteStage::Write, error};
    }
    // Some file systems report a late write error at close, so it counts as a failed write.
    if (close(fd) != 0) {
        return {WriteStage::Write, errno};
    }
    return {};
}

} // namespace

WriteResult WriteDurable(const std::string& path, const char* data, std::size_t size) {
    return writeAll(path, data, size, true);
}

WriteResult WriteUnflushed(const std::string& path, const char* data, std::size_t size) {
    return writeAll(path, data, size, false);
}

int SyncToDisk(int fd) {
    return fsync(fd) == 0 ? 0 : errno;
}

int Replace(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    // The rename itself is only durable once the folder is flushed.
    syncFolderOf(to);
    return 0;
}

int Move(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FlushFileAndFolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = fdatasync(fd) == 0 ? 0 : errno;
    close(fd);
    // The folder is flushed even when the data flush failed; the data error takes precedence in
    // the result.
    const int folder_error = syncFolderOf(path);
    return error != 0 ? error : folder_error;
}

int WriteWhole(const std::string& path, const char* data, std::size_t size) {
    // Sits beside the target so that the rename stays within one folder, as rename cannot cross
    // file systems.
    const std::string temporary = path + ".tmp";
    const WriteResult written = WriteDurable(temporary, data, size);
    // The target is not touched until the temporary is fully written and flushed.
    const int error = written.failed != WriteStage::Done ? written.error : Replace(temporary, path);
    if (error != 0) {
        unlink(temporary.c_str());
    }
    return error;
}

bool IsBusy(int error) {
    return error == EBUSY || error == EACCES || error == ETXTBSY;
}

} // namespace host::file_replace
