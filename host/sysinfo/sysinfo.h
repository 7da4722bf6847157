#pragma once

// Facts about the running program and the machine, from /proc, uname and stat.

#include <cstdint>
#include <filesystem>
#include <string>

namespace host::sysinfo {

// The running program's own file.
std::filesystem::path ExecutablePath();

// The operating system, e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64".
std::string OsDescription();

// The processor's model name, e.g. "Intel(R) Xeon(R) CPU @ 2.20GHz".
std::string CpuDescription();

// Hardware threads the process may use.
uint32_t CpuThreads();

// Size and last-write time of a file; false when it cannot be read.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_seconds = 0; // since 1970
    int64_t mtime_nanoseconds = 0;
};
bool ReadFileStamp(const std::filesystem::path& path, FileStamp& stamp);

// The calling process's id.
int64_t ProcessId();

// True while a process with this id exists (also one of another user).
bool ProcessRunning(int64_t pid);

} // namespace host::sysinfo
