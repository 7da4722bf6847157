#pragma once

// The guest file system: opens guest paths onto the mounted disc image or host folders, and the
// callbacks other subsystems install in it. One file-system lock guards the open-redirect callback
// and the namespace (guest_path.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/files/file_object.h"

namespace files {

// Dispositions and options of an open (the console's values).
inline constexpr uint32_t FILE_SUPERSEDE = 0;
inline constexpr uint32_t FILE_OPEN = 1;
inline constexpr uint32_t FILE_CREATE = 2;
inline constexpr uint32_t FILE_OPEN_IF = 3;
inline constexpr uint32_t FILE_OVERWRITE = 4;
inline constexpr uint32_t FILE_OVERWRITE_IF = 5;
inline constexpr uint32_t FILE_DIRECTORY_FILE = 0x1;
inline constexpr uint32_t FILE_NON_DIRECTORY_FILE = 0x40;
inline constexpr uint32_t FILE_DELETE_ON_CLOSE = 0x1000;
// What an open did (the status block's information word).
inline constexpr uint32_t FILE_SUPERSEDED = 0;
inline constexpr uint32_t FILE_OPENED = 1;
inline constexpr uint32_t FILE_CREATED = 2;
inline constexpr uint32_t FILE_OVERWRITTEN = 3;
inline constexpr uint32_t FILE_DOES_NOT_EXIST = 5;

inline constexpr uint32_t STATUS_END_OF_FILE = 0xC0000011;
inline constexpr uint32_t STATUS_ACCESS_DENIED = 0xC0000022;
inline constexpr uint32_t STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
inline constexpr uint32_t STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
inline constexpr uint32_t STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003A;
inline constexpr uint32_t STATUS_FILE_IS_A_DIRECTORY = 0xC00000BA;
inline constexpr uint32_t STATUS_NOT_A_DIRECTORY = 0xC0000103;
inline constexpr uint32_t STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101;
inline constexpr uint32_t STATUS_NO_MORE_FILES = 0x80000006;
inline constexpr uint32_t STATUS_NO_SUCH_FILE = 0xC000000F;
inline constexpr uint32_t STATUS_INVALID_INFO_CLASS = 0xC0000003;
inline constexpr uint32_t STATUS_INFO_LENGTH_MISMATCH = 0xC0000004;
inline constexpr uint32_t STATUS_BUFFER_TOO_SMALL = 0xC0000023;
inline constexpr uint32_t STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr uint32_t STATUS_DISK_FULL = 0xC000007F;

struct OpenRequest {
    std::string path;                 // guest path, absolute or relative to `root`
    std::shared_ptr<FileObject> root; // an open folder, or null
    bool write = false;               // data, attributes or delete access asked for
    uint32_t disposition = FILE_OPEN;
    uint32_t options = 0;
};

struct OpenResult {
    uint32_t status = 0;
    uint32_t information = FILE_DOES_NOT_EXIST;
    std::shared_ptr<FileObject> file;
};

OpenResult Open(const OpenRequest& request);

// Removes a host file or empty folder named by a guest path; an NT status.
uint32_t Delete(const std::string& path);

// Reads a whole guest file into `bytes`; false and `bytes` unchanged when it cannot be opened or
// read.
bool ReadWholeFile(const std::string& guest_path, std::vector<uint8_t>& bytes);

// The one open-redirect callback, replacing any earlier one (null removes it), under the file
// system's lock. For every open that resolves to a file it gets the resolved guest path in upper
// case and the host path the open would use (empty for a file of the mounted disc image); true
// makes the open use the host path the callback left there, as a plain host file.
using OpenRedirect = std::function<bool(const std::string& guest_path, std::string& host_path)>;
void SetOpenRedirect(OpenRedirect callback);

// The one guest-write callback (guest address, length), installed with an atomic exchange and
// called before the file system writes guest memory: file data, status blocks, handles and query
// results. Returns the previous one.
using GuestWriteHook = void (*)(uint32_t address, uint32_t length);
GuestWriteHook SetGuestWriteHook(GuestWriteHook hook);
// Calls the hook, then writes when the range is committed; false when it is not.
bool WriteGuest(uint32_t address, const void* bytes, uint32_t length);

// Guest file reads made while the guest-state journal was on; callers compare successive values.
uint32_t JournaledReadCount();
void NoteGuestRead();

} // namespace files
