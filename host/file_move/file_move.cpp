/*
 * Renames files with two different promises: one move refuses an existing target, the other
 * replaces it after flushing the source.
 */
#include "host/file_move/file_move.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace host::file_move {
namespace {

// "a/b" gives "a", "/b" gives "/" and a bare name gives ".", so the result can be opened as a
// folder.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int syncPath(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int result = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return result;
}

} // namespace

int MoveNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return errno;
    }
    return 0;
}

int MoveReplaceSynced(const std::string& from, const std::string& to) {
    // Flushing comes before the rename; otherwise a crash could leave the new name on incomplete
    // data. A failure here leaves both paths untouched.
    if (const int error = syncPath(from, O_RDONLY); error != 0) {
        return error;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    // The new name is only durable once its folder is flushed; the move itself is done.
    syncPath(folderOf(to), O_RDONLY | O_DIRECTORY);
    return 0;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

} // namespace host::file_move
