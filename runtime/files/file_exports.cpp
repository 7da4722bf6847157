// The guest's file exports: thin adapters that read the arguments and guest records, call the
// typed file I/O (runtime/files/file_io.h) or the file system, and write status blocks and
// results back. Every write into guest memory goes through files::WriteGuest, so the guest-write
// hook sees it first.

#include <cstring>

#include "runtime/files/boot.h"
#include "runtime/files/file_io.h"
#include "runtime/files/file_system.h"
#include "runtime/files/guest_path.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/object_status.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"

namespace files {
namespace {

using kernel::CC;
using kernel::STATUS_ACCESS_VIOLATION;
using kernel::STATUS_INVALID_HANDLE;
using kernel::STATUS_INVALID_PARAMETER;
using kernel::STATUS_SUCCESS;

constexpr uint32_t MAX_PATH_BYTES = 1024;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t GENERIC_ALL = 0x10000000;
// One of these bits is enough to make an open count as a write request: access 0x40000000 does,
// 0x80000000 does not.
constexpr uint32_t WRITE_ACCESS = 0x2 | 0x4 | 0x10 | 0x100 | 0x10000 | GENERIC_WRITE | GENERIC_ALL;
constexpr uint32_t FILE_DIRECTORY_INFORMATION = 1;

// Null also when the handle names an object of another kind, such as an event, so callers need one
// check for both cases. The shared pointer keeps the file alive for the whole call, even if the
// guest closes the handle meanwhile.
std::shared_ptr<FileObject> fileFor(uint32_t handle) {
    return std::dynamic_pointer_cast<FileObject>(kernel::ReferenceHandle(handle));
}

// The object-attributes record {root handle, name string, attributes}.
struct Attributes {
    // Stays false when the record itself could not be read; the other fields then hold nothing
    // useful.
    bool readable = false;
    std::string name;
    std::shared_ptr<FileObject> root;
    // Tells a root handle that is not a file from no root handle at all, as `root` is null in both
    // cases.
    bool bad_root = false;
};

// Reads the first two words only: the root handle at offset 0 and the pointer to the counted name
// at offset 4. The attributes word is not looked at.
Attributes readAttributes(uint32_t address) {
    Attributes out;
    uint32_t root = 0;
    uint32_t name = 0;
    if (address == 0 || !guest::Read32(address, root) || !guest::Read32(address + 4, name)) {
        return out;
    }
    out.readable = true;
    out.name = kernel::ReadCountedString(name, MAX_PATH_BYTES);
    if (root != 0) {
        out.root = fileFor(root);
        out.bad_root = !out.root;
    }
    return out;
}

// Writes the status in the first word and the information, usually a byte count, in the second.
// Address 0 means the guest wants no status block.
void writeStatusBlock(uint32_t block, uint32_t status, uint32_t information) {
    const uint32_t words[2] = {status, information};
    if (block != 0) {
        WriteGuest(block, words, sizeof words);
    }
}

// Runs the completion of a synchronous read, write or listing: status block, event, APC.
uint32_t complete(X86Context& c, uint32_t status, uint32_t count) {
    // NtReadFile, NtWriteFile and NtQueryDirectoryFile have these four arguments at the same
    // positions, which is why the context alone is enough here. Another export may use this only
    // if its arguments 1 to 4 match.
    const uint32_t event = guest::Arg(c, 1);
    const uint32_t apc_routine = guest::Arg(c, 2);
    const uint32_t apc_context = guest::Arg(c, 3);
    const uint32_t block = guest::Arg(c, 4);
    // Written before the event is set, so a guest thread woken by the event already finds the
    // status and count.
    writeStatusBlock(block, status, count);
    if (event != 0) {
        kernel::SetEvent(kernel::ReferenceHandle(event));
    }
    if (apc_routine != 0) {
        // The routine is queued for the thread, not called here, and is dropped when there is no
        // such thread. It receives the APC context, the status block's address and 0.
        if (kernel::Thread* thread = kernel::WaitingThread()) {
            kernel::Apc apc;
            apc.routine = apc_routine;
            apc.arguments[0] = apc_context;
            apc.arguments[1] = block;
            apc.arguments[2] = 0;
            apc.argument_count = 3;
            kernel::QueueApc(*thread, std::move(apc));
        }
    }
    return status;
}

// Clears a signal left from an earlier transfer, so that a waiter wakes for this one, when
// `complete` sets the event. Callers do this after their argument checks, so a refused call leaves
// the event as it was.
void resetEvent(X86Context& c) {
    if (const uint32_t event = guest::Arg(c, 1)) {
        kernel::ResetEvent(kernel::ReferenceHandle(event));
    }
}

// A transfer's byte offset argument (null: the file position) resolved against the file.
bool transferOffset(FileObject& file, uint32_t pointer, bool write, uint64_t& offset) {
    // A null pointer keeps this marker, and TransferStart turns it into a real offset. False, for
    // an unreadable pointer or an offset TransferStart refuses, becomes STATUS_INVALID_PARAMETER
    // in both callers.
    uint64_t requested = OFFSET_FILE_POSITION;
    if (pointer != 0 && !guest::Read(pointer, requested)) {
        return false;
    }
    return TransferStart(file, requested, write, offset);
}

// Common path of NtCreateFile and NtOpenFile. The arguments are checked before Open runs, because
// an open can create or overwrite a file and a call with a bad handle pointer must not get that
// far.
uint32_t openExport(uint32_t handle_out, uint32_t access, uint32_t attributes_address,
                    uint32_t block, uint32_t disposition, uint32_t options) {
    const Attributes attributes = readAttributes(attributes_address);
    if (!attributes.readable || attributes.bad_root) {
        return attributes.bad_root ? STATUS_INVALID_HANDLE : STATUS_ACCESS_VIOLATION;
    }
    if (!memory::IsCommitted(handle_out, 4) || disposition > FILE_OVERWRITE_IF) {
        return STATUS_INVALID_PARAMETER;
    }
    OpenRequest request;
    request.path = attributes.name;
    request.root = attributes.root;
    request.write = (access & WRITE_ACCESS) != 0;
    request.disposition = disposition;
    request.options = options;
    OpenResult result = Open(request);
    if (!result.file) {
        // A failed open still reports through the status block, but the guest's handle variable is
        // not touched.
        writeStatusBlock(block, result.status, result.information);
        return result.status;
    }
    // Handle 0 means none could be made. The file object is then released when `result` goes out
    // of scope, and nothing is written to the guest.
    const uint32_t handle = kernel::CreateHandle(result.file);
    if (handle == 0) {
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    }
    WriteGuest(handle_out, &handle, 4);
    writeStatusBlock(block, STATUS_SUCCESS, result.information);
    return STATUS_SUCCESS;
}

// The status of an information query: the record written to `info` when it fits in `length`.
uint32_t returnRecord(uint32_t status, const std::vector<uint8_t>& record, uint32_t info,
                      uint32_t length, uint32_t too_small, uint32_t block) {
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // A record is written whole or not at all: 40 bytes into a 32-byte buffer writes nothing and
    // returns `too_small`. The caller chooses that status because file queries and volume queries
    // report it differently.
    if (length < record.size()) {
        return too_small;
    }
    if (!WriteGuest(info, record.data(), static_cast<uint32_t>(record.size()))) {
        return STATUS_ACCESS_VIOLATION;
    }
    // Reports the record's size, not the buffer length the guest passed.
    writeStatusBlock(block, STATUS_SUCCESS, static_cast<uint32_t>(record.size()));
    return STATUS_SUCCESS;
}

// NtCreateFile(handle out, access, attributes, status block, allocation size, file attributes,
// share access, disposition, options)
void ntCreateFile(X86Context& c, uint8_t*) {
    // Arguments 4 to 6 (allocation size, file attributes and share access) are not used. As in the
    // other handlers, the result goes back in eax.
    c.eax = openExport(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2), guest::Arg(c, 3),
                       guest::Arg(c, 7), guest::Arg(c, 8));
}

// NtOpenFile(handle out, access, attributes, status block, share access, options)
void ntOpenFile(X86Context& c, uint8_t*) {
    // The disposition is fixed to FILE_OPEN, as this call has no such argument, and the options
    // sit at index 5 instead of 8. Share access, index 4, is not used.
    c.eax = openExport(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2), guest::Arg(c, 3),
                       FILE_OPEN, guest::Arg(c, 5));
}

// NtReadFile(handle, event, APC routine, APC context, status block, buffer, length, offset)
void ntReadFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t buffer = guest::Arg(c, 5);
    const uint32_t length = guest::Arg(c, 6);
    uint64_t offset = 0;
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    if (file->folder || !transferOffset(*file, guest::Arg(c, 7), false, offset)) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    // The whole requested range must be committed, even if the file turns out to have fewer bytes.
    // Checking here refuses a bad buffer before the event is reset or the file is read.
    if (!memory::IsCommitted(buffer, length)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    resetEvent(c);
    const ReadResult read = ReadFile(*file, offset, length);
    const auto count = static_cast<uint32_t>(read.bytes.size());
    // The bytes pass through a host buffer so that the copy goes through WriteGuest. Only what was
    // read is copied: if 904 of 4096 bytes came back, 904 are written and the status block says
    // 904.
    WriteGuest(buffer, read.bytes.data(), count);
    c.eax = complete(c, read.status, count);
}

// NtWriteFile(handle, event, APC routine, APC context, status block, buffer, length, offset)
void ntWriteFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t length = guest::Arg(c, 6);
    uint64_t offset = 0;
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    if (file->folder || !transferOffset(*file, guest::Arg(c, 7), true, offset)) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    // Tested after the offset, so a bad offset on a read-only handle gives
    // STATUS_INVALID_PARAMETER, not STATUS_ACCESS_DENIED.
    if (!file->writable) {
        c.eax = STATUS_ACCESS_DENIED;
        return;
    }
    // Points at the guest's bytes, which WriteFile receives as a span without a copy being made
    // here.
    const uint8_t* bytes = guest::ReadableBytes(guest::Arg(c, 5), length);
    if (bytes == nullptr) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    resetEvent(c);
    const WriteResult wrote = WriteFile(*file, offset, {bytes, length});
    c.eax = complete(c, wrote.status, wrote.count);
}

// NtQueryInformationFile(handle, status block, information, length, class)
void ntQueryInformationFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    std::vector<uint8_t> record;
    const uint32_t status = QueryInformation(*file, guest::Arg(c, 4), record);
    c.eax = returnRecord(status, record, guest::Arg(c, 2), guest::Arg(c, 3),
                         STATUS_INFO_LENGTH_MISMATCH, guest::Arg(c, 1));
}

// NtSetInformationFile(handle, status block, information, length, class)
void ntSetInformationFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t info = guest::Arg(c, 2);
    const uint32_t length = guest::Arg(c, 3);
    const uint32_t info_class = guest::Arg(c, 4);
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    // 0 marks a class that cannot be set, which leaves STATUS_INVALID_INFO_CLASS in place.
    const uint32_t needed = SetInformationBytes(info_class);
    // Must hold the largest size SetInformationBytes returns; a class with a bigger record needs a
    // bigger array here.
    uint8_t record[64];
    static_assert(sizeof record >= 40);
    uint32_t status = STATUS_INVALID_INFO_CLASS;
    if (needed != 0) {
        // A longer buffer is accepted and only its first `needed` bytes are read. A buffer that
        // cannot be read gives the same status as one that is too short.
        status = length >= needed && guest::ReadBytes(info, record, needed)
                     ? SetInformation(*file, info_class, {record, needed})
                     : STATUS_INFO_LENGTH_MISMATCH;
    }
    // The status block is written on success only; a failure shows in eax alone.
    if (status == STATUS_SUCCESS) {
        writeStatusBlock(guest::Arg(c, 1), STATUS_SUCCESS, 0);
    }
    c.eax = status;
}

// NtQueryFullAttributesFile(attributes, network open information out)
void ntQueryFullAttributesFile(X86Context& c, uint8_t*) {
    const Attributes attributes = readAttributes(guest::Arg(c, 0));
    // A root handle that is not a file gives STATUS_ACCESS_VIOLATION here, whereas openExport
    // answers STATUS_INVALID_HANDLE.
    if (!attributes.readable || attributes.bad_root) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    // Write, disposition and options keep the defaults of OpenRequest. No guest handle is made, so
    // this reference to the file ends with the call.
    OpenRequest request;
    request.path = attributes.name;
    request.root = attributes.root;
    const OpenResult opened = Open(request);
    if (!opened.file) {
        c.eax = opened.status;
        return;
    }
    const std::vector<uint8_t> out = NetworkOpenInformation(*opened.file);
    c.eax = WriteGuest(guest::Arg(c, 1), out.data(), static_cast<uint32_t>(out.size()))
                ? STATUS_SUCCESS
                : STATUS_ACCESS_VIOLATION;
}

// NtQueryVolumeInformationFile(handle, status block, information, length, class)
void ntQueryVolumeInformationFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    std::vector<uint8_t> record;
    const uint32_t status = QueryVolumeInformation(*file, guest::Arg(c, 4), record);
    c.eax = returnRecord(status, record, guest::Arg(c, 2), guest::Arg(c, 3),
                         STATUS_BUFFER_TOO_SMALL, guest::Arg(c, 1));
}

// NtQueryDirectoryFile(handle, event, APC routine, APC context, status block, information,
// length, class, mask, restart): one entry per call, in name order.
void ntQueryDirectoryFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t info = guest::Arg(c, 5);
    const uint32_t length = guest::Arg(c, 6);
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    if (!file->folder) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    if (guest::Arg(c, 7) != FILE_DIRECTORY_INFORMATION) {
        c.eax = STATUS_INVALID_INFO_CLASS;
        return;
    }
    const std::string mask = kernel::ReadCountedString(guest::Arg(c, 8), MAX_PATH_BYTES);
    // "*.*" is turned into "*", so both spellings ask for the same listing. The last argument,
    // when not 0, asks for a restart.
    const ListResult next =
        NextFolderEntry(*file, mask == "*.*" ? "*" : mask, guest::Arg(c, 9) != 0);
    // A status such as the end of the listing still goes through `complete`, with a count of 0, so
    // a guest waiting on the event or the APC is told. The argument errors above return without
    // signalling.
    if (next.status != STATUS_SUCCESS) {
        c.eax = complete(c, next.status, 0);
        return;
    }
    const std::vector<uint8_t> out = DirectoryInformation(next.entry);
    if (length < out.size()) {
        c.eax = STATUS_BUFFER_TOO_SMALL;
        return;
    }
    if (!WriteGuest(info, out.data(), static_cast<uint32_t>(out.size()))) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    c.eax = complete(c, STATUS_SUCCESS, static_cast<uint32_t>(out.size()));
}

// NtFlushBuffersFile(handle, status block)
void ntFlushBuffersFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    // The outcome goes to both eax and the status block, on failure too.
    c.eax = file->Flush() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    writeStatusBlock(guest::Arg(c, 1), c.eax, 0);
}

// NtDeleteFile(attributes)
void ntDeleteFile(X86Context& c, uint8_t*) {
    const Attributes attributes = readAttributes(guest::Arg(c, 0));
    if (!attributes.readable || attributes.bad_root) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    // Works on the path and the optional root folder, without opening a handle here.
    c.eax = DeletePath(attributes.root, attributes.name);
}

// IoCreateSymbolicLink(link name, device name), both counted strings.
void ioCreateSymbolicLink(X86Context& c, uint8_t*) {
    const std::string link = kernel::ReadCountedString(guest::Arg(c, 0), MAX_PATH_BYTES);
    const std::string target = kernel::ReadCountedString(guest::Arg(c, 1), MAX_PATH_BYTES);
    // Both names are needed, so an empty one is refused before the link table is touched.
    if (link.empty() || target.empty()) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    CreateLink(link, target);
    c.eax = STATUS_SUCCESS;
}

// IoDeleteSymbolicLink(link name)
void ioDeleteSymbolicLink(X86Context& c, uint8_t*) {
    c.eax = DeleteLink(kernel::ReadCountedString(guest::Arg(c, 0), MAX_PATH_BYTES))
                ? STATUS_SUCCESS
                : STATUS_OBJECT_NAME_NOT_FOUND;
}

} // namespace
} // namespace files

namespace kernel {

// The last number is the count of 32-bit arguments. With stdcall the callee removes them from the
// stack, so a wrong count would shift the guest's stack after the call: NtReadFile's 8 arguments
// are 32 bytes. It must also exceed the highest index the handler passes to guest::Arg, such as 9
// of 10 in ntQueryDirectoryFile.
void RegisterFileExports() {
    using namespace files;
    RegisterFunction("NtCreateFile", ntCreateFile, CC::Stdcall, 9);
    RegisterFunction("NtOpenFile", ntOpenFile, CC::Stdcall, 6);
    RegisterFunction("NtReadFile", ntReadFile, CC::Stdcall, 8);
    RegisterFunction("NtWriteFile", ntWriteFile, CC::Stdcall, 8);
    RegisterFunction("NtQueryInformationFile", ntQueryInformationFile, CC::Stdcall, 5);
    RegisterFunction("NtSetInformationFile", ntSetInformationFile, CC::Stdcall, 5);
    RegisterFunction("NtQueryFullAttributesFile", ntQueryFullAttributesFile, CC::Stdcall, 2);
    RegisterFunction("NtQueryVolumeInformationFile", ntQueryVolumeInformationFile, CC::Stdcall, 5);
    RegisterFunction("NtQueryDirectoryFile", ntQueryDirectoryFile, CC::Stdcall, 10);
    RegisterFunction("NtFlushBuffersFile", ntFlushBuffersFile, CC::Stdcall, 2);
    RegisterFunction("NtDeleteFile", ntDeleteFile, CC::Stdcall, 1);
    RegisterFunction("IoCreateSymbolicLink", ioCreateSymbolicLink, CC::Stdcall, 2);
    RegisterFunction("IoDeleteSymbolicLink", ioDeleteSymbolicLink, CC::Stdcall, 1);
}

} // namespace kernel
