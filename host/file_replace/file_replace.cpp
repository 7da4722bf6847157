#include "host/file_replace/file_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace host::file_replace {

WriteResult WriteDurable(const std::string& path, const char* data, std::size_t size) {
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
            const int error = written < 0 ? errno : EIO;
            close(fd);
            return {WriteStage::Write, error};
        }
        done += static_cast<std::size_t>(written);
    }
    if (fsync(fd) != 0) {
        const int error = errno;
        close(fd);
        return {WriteStage::Write, error};
    }
    if (close(fd) != 0) {
        return {WriteStage::Write, errno};
    }
    return {};
}

int SyncToDisk(int fd) {
    return fsync(fd) == 0 ? 0 : errno;
}

int Replace(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    // The rename itself is only durable once the folder is flushed.
    const auto slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

int WriteWhole(const std::string& path, const char* data, std::size_t size) {
    const std::string temporary = path + ".tmp";
    const WriteResult written = WriteDurable(temporary, data, size);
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
