#pragma once

// Whole-file replacement on the host file system: write a file and make it durable, then move it
// over another in one step. Errors are errno values.

#include <cstddef>
#include <string>

namespace host::file_replace {

enum class WriteStage { Done, Create, Write };

struct WriteResult {
    WriteStage failed = WriteStage::Done;
    int error = 0;
};

// Creates or truncates `path`, writes all `size` bytes
// and flushes them to the disk. On a write failure the file is left for the caller to remove.
WriteResult WriteDurable(const std::string& path, const char* data, std::size_t size);
// The same without the flush, for a file whose flush follows its move (FlushBehind).
WriteResult WriteUnflushed(const std::string& path, const char* data, std::size_t size);

// Flushes what was written through the open file descriptor `fd` to the disk. 0 or errno.
int SyncToDisk(int fd);

// Renames `from` over `to` and flushes the folder entry. 0 on success, else errno.
int Replace(const std::string& from, const std::string& to);
// Renames `from` over `to` in one step, flushing nothing. 0 on success, else errno.
int Move(const std::string& from, const std::string& to);
// Flushes the data of the file now at `path`, then its folder's entries. 0 or errno.
int FlushFileAndFolder(const std::string& path);

// The whole-file writer: all `size` bytes go to `path` + ".tmp", are made durable, and that file
// is moved over `path`. On any failure the temporary is removed and `path` keeps what it had.
// 0 on success, else errno.
int WriteWhole(const std::string& path, const char* data, std::size_t size);

// True for errors that a later retry of Replace may cure (the target is in use).
bool IsBusy(int error);

} // namespace host::file_replace
