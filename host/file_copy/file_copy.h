#pragma once

// Bulk copies out of an open file into new files, for extracting a disc image: the kernel copies
// in place where it can (copy_file_range, as cp does), else one reused buffer of BUFFER_BYTES,
// small enough to stay in the CPU caches. Paths are the host's bytes; errors are errno values.

#include <cstdint>
#include <functional>
#include <string>

namespace host::file_copy {

inline constexpr int64_t BUFFER_BYTES = 256 * 1024;
// Bytes between two progress calls (and cancel checks).
inline constexpr int64_t CHUNK_BYTES = 8 * 1024 * 1024;

enum class Outcome { Done, SourceShort, WriteFailed, Stopped };

struct CopyResult {
    Outcome outcome = Outcome::Done;
    int error = 0; // for WriteFailed (or a failed read), else 0
};

// Creates `path`, which must not exist yet (never follows or reuses what is there), for writing
// with mode 0644 before the umask. The descriptor, or -1 with errno in `error`.
int CreateNew(const std::string& path, int* error);
// Closes `fd`; 0 or errno (a late write error of the file system shows here).
int Close(int fd);

// Copies `length` bytes of `from`, beginning at `offset`, to the end of the new file `to`.
// `progress` gets the bytes of each chunk as it is done and stops the copy by returning false.
// `buffer` is the fallback's buffer of BUFFER_BYTES, allocated by the caller once per run.
CopyResult CopyRange(int from, int64_t offset, int to, int64_t length, char* buffer,
                     const std::function<bool(int64_t)>& progress);

// Swaps two existing paths in one step (both stay); 0 or errno (EINVAL or ENOSYS where the file
// system cannot, then the caller renames one by one).
int Exchange(const std::string& a, const std::string& b);

// Writes back and drops the page cache of one file, so the next read comes from the disk (for
// cold-cache measurements). False when the file cannot be opened.
bool DropCache(const std::string& path);

std::string ErrorText(int error);

} // namespace host::file_copy
