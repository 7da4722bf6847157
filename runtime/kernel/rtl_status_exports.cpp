// RtlNtStatusToDosError: the Win32 error number of an NT status, for the console's libraries that
// keep a thread's last error. The table holds every status this kernel returns and the common
// ones of the file and device calls.

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/kernel/export_support.h"

namespace kernel {
namespace {

constexpr uint32_t ERROR_MR_MID_NOT_FOUND = 317; // "no text for this message": no mapping
constexpr uint32_t ERROR_IO_PENDING = 997;

// NT status, Win32 error; sorted by status.
constexpr std::array<std::pair<uint32_t, uint16_t>, 58> DOS_ERRORS = {{
    {0x40000000, 183},  // OBJECT_NAME_EXISTS: ALREADY_EXISTS
    {0x80000005, 234},  // BUFFER_OVERFLOW: MORE_DATA
    {0x80000006, 18},   // NO_MORE_FILES
    {0x8000000A, 676},  // HANDLES_CLOSED
    {0x8000001A, 259},  // NO_MORE_ENTRIES: NO_MORE_ITEMS
    {0xC0000001, 31},   // UNSUCCESSFUL: GEN_FAILURE
    {0xC0000002, 1},    // NOT_IMPLEMENTED: INVALID_FUNCTION
    {0xC0000003, 87},   // INVALID_INFO_CLASS: INVALID_PARAMETER
    {0xC0000004, 24},   // INFO_LENGTH_MISMATCH: BAD_LENGTH
    {0xC0000005, 998},  // ACCESS_VIOLATION: NOACCESS
    {0xC0000008, 6},    // INVALID_HANDLE
    {0xC000000D, 87},   // INVALID_PARAMETER
    {0xC000000E, 2},    // NO_SUCH_DEVICE: FILE_NOT_FOUND
    {0xC000000F, 2},    // NO_SUCH_FILE: FILE_NOT_FOUND
    {0xC0000010, 1},    // INVALID_DEVICE_REQUEST: INVALID_FUNCTION
    {0xC0000011, 38},   // END_OF_FILE: HANDLE_EOF
    {0xC0000013, 21},   // NO_MEDIA_IN_DEVICE: NOT_READY
    {0xC0000017, 8},    // NO_MEMORY: NOT_ENOUGH_MEMORY
    {0xC0000018, 487},  // CONFLICTING_ADDRESSES: INVALID_ADDRESS
    {0xC000001A, 487},  // UNABLE_TO_FREE_VM: INVALID_ADDRESS
    {0xC0000022, 5},    // ACCESS_DENIED
    {0xC0000023, 122},  // BUFFER_TOO_SMALL: INSUFFICIENT_BUFFER
    {0xC0000024, 6},    // OBJECT_TYPE_MISMATCH: INVALID_HANDLE
    {0xC000002D, 487},  // NOT_COMMITTED: INVALID_ADDRESS
    {0xC0000033, 123},  // OBJECT_NAME_INVALID: INVALID_NAME
    {0xC0000034, 2},    // OBJECT_NAME_NOT_FOUND: FILE_NOT_FOUND
    {0xC0000035, 183},  // OBJECT_NAME_COLLISION: ALREADY_EXISTS
    {0xC000003A, 3},    // OBJECT_PATH_NOT_FOUND: PATH_NOT_FOUND
    {0xC000003B, 161},  // OBJECT_PATH_SYNTAX_BAD: BAD_PATHNAME
    {0xC0000043, 32},   // SHARING_VIOLATION
    {0xC0000045, 87},   // INVALID_PAGE_PROTECTION: INVALID_PARAMETER
    {0xC0000046, 288},  // MUTANT_NOT_OWNED: NOT_OWNER
    {0xC0000047, 298},  // SEMAPHORE_LIMIT_EXCEEDED: TOO_MANY_POSTS
    {0xC000004B, 5},    // THREAD_IS_TERMINATING: ACCESS_DENIED
    {0xC0000056, 5},    // DELETE_PENDING: ACCESS_DENIED
    {0xC000007F, 112},  // DISK_FULL
    {0xC000009A, 1450}, // INSUFFICIENT_RESOURCES: NO_SYSTEM_RESOURCES
    {0xC000009D, 1167}, // DEVICE_NOT_CONNECTED
    {0xC000009F, 487},  // FREE_VM_NOT_AT_BASE: INVALID_ADDRESS
    {0xC00000A0, 487},  // MEMORY_NOT_ALLOCATED: INVALID_ADDRESS
    {0xC00000BA, 5},    // FILE_IS_A_DIRECTORY: ACCESS_DENIED
    {0xC00000BB, 50},   // NOT_SUPPORTED
    {0xC00000EF, 87},   // INVALID_PARAMETER_1 ...
    {0xC00000F0, 87},   // ..._2
    {0xC00000F1, 87},   // ..._3
    {0xC00000F2, 87},   // ..._4
    {0xC00000F3, 87},   // ..._5
    {0xC00000F4, 87},   // ..._6
    {0xC00000F5, 87},   // ..._7
    {0xC00000F6, 87},   // ..._8
    {0xC0000101, 145},  // DIRECTORY_NOT_EMPTY: DIR_NOT_EMPTY
    {0xC0000102, 1392}, // FILE_CORRUPT_ERROR: FILE_CORRUPT
    {0xC0000103, 267},  // NOT_A_DIRECTORY: DIRECTORY
    {0xC0000120, 995},  // CANCELLED: OPERATION_ABORTED
    {0xC0000121, 5},    // CANNOT_DELETE: ACCESS_DENIED
    {0xC0000185, 1117}, // IO_DEVICE_ERROR: IO_DEVICE
    {0xC000020C, 64},   // CONNECTION_DISCONNECTED: NETNAME_DELETED
    {0xC0000241, 1236}, // CONNECTION_ABORTED
}};

static_assert(std::is_sorted(DOS_ERRORS.begin(), DOS_ERRORS.end()));

uint32_t dosError(uint32_t status) {
    // A Win32 error carried in a status (facility 7) or a status of a caller's own (bit 29) is
    // passed through as the console does; the wait and APC results are their Win32 twins.
    if ((status & 0x0FFF0000) == 0x00070000 && (status & 0xC0000000) != 0) {
        return status & 0xFFFF;
    }
    if ((status & 0x20000000) != 0) {
        return status;
    }
    if (status == 0x00000103) { // PENDING
        return ERROR_IO_PENDING;
    }
    const auto found = std::lower_bound(DOS_ERRORS.begin(), DOS_ERRORS.end(),
                                        std::pair<uint32_t, uint16_t>{status, 0});
    if (found != DOS_ERRORS.end() && found->first == status) {
        return found->second;
    }
    return status < 0x10000 ? status : ERROR_MR_MID_NOT_FOUND;
}

void rtlNtStatusToDosError(X86Context& c, uint8_t*) {
    c.eax = dosError(guest::Arg(c, 0));
}

} // namespace

void RegisterRtlStatusExports() {
    RegisterFunction("RtlNtStatusToDosError", rtlNtStatusToDosError, CC::Stdcall, 1);
}

} // namespace kernel
