/*
 * Asks the kernel or a text file under /proc or /etc afresh on each call and keeps no state, so
 * the calls need no order. A source that gives nothing becomes an empty path, a fallback text, a
 * count of 1 or false. Lines of the text files go through one shared helper that cuts out the
 * value.
 */
#include "host/sysinfo/sysinfo.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace host::sysinfo {

namespace {

// The value of `key=value` or `key : value` lines.
std::string valueAfter(const std::string& line, char separator) {
    // The first separator counts, so later ones stay in the value: `model name : A: B` gives `A:
    // B`.
    const size_t at = line.find(separator);
    if (at == std::string::npos) {
        return {};
    }
    size_t begin = line.find_first_not_of(" \t\"", at + 1);
    // A value of a lone "\r" puts begin on it and end on the separator just before, hence the `end
    // < begin` test below.
    size_t end = line.find_last_not_of(" \t\"\r");
    if (begin == std::string::npos || end < begin) {
        return {};
    }
    return line.substr(begin, end - begin + 1);
}

} // namespace

std::filesystem::path ExecutablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string OsDescription() {
    std::string name;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        // Searching backwards from position 0 can match at the start only: a prefix test.
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            name = valueAfter(line, '=');
        }
    }
    utsname uts{};
    std::string kernel;
    if (uname(&uts) == 0) {
        kernel = std::string(uts.sysname) + " " + uts.release + " " + uts.machine;
    }
    if (name.empty()) {
        return kernel.empty() ? "unknown" : kernel;
    }
    return kernel.empty() ? name : name + ", " + kernel;
}

std::string CpuDescription() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            std::string model = valueAfter(line, ':');
            if (!model.empty()) {
                return model;
            }
        }
    }
    return "unknown processor";
}

uint32_t CpuThreads() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) {
        return static_cast<uint32_t>(online);
    }
    // The library may answer 0 for unknown; callers still get at least 1.
    const unsigned threads = std::thread::hardware_concurrency();
    return threads ? threads : 1;
}

bool ReadFileStamp(const std::filesystem::path& path, FileStamp& stamp) {
    struct stat info {};
    // Links are followed; a directory or device is refused, and `stamp` stays untouched on
    // failure.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.mtime_seconds = info.st_mtim.tv_sec;
    stamp.mtime_nanoseconds = info.st_mtim.tv_nsec;
    return true;
}

int64_t ProcessId() {
    return getpid();
}

bool ProcessRunning(int64_t pid) {
    // For kill, 0 and negative ids mean process groups, and a larger id would be cut to another
    // process's by the cast.
    if (pid <= 0 || pid > INT32_MAX) {
        return false;
    }
    // Signal 0 only checks: EPERM still means the process is there.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace host::sysinfo
