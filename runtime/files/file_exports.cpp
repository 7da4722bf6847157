// The guest's file exports: opens, reads and writes with I/O status blocks, queries, folder
// listings, deletion and symbolic links. Every write into guest memory goes through
// files::WriteGuest, so the guest-write hook sees it first.

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "runtime/files/boot.h"
#include "runtime/files/disc_image.h"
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
constexpr uint32_t WRITE_ACCESS = 0x2 | 0x4 | 0x10 | 0x100 | 0x10000 | GENERIC_WRITE | GENERIC_ALL;
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t USE_FILE_POSITION_LOW = 0xFFFFFFFE;
constexpr uint32_t WRITE_TO_END_LOW = 0xFFFFFFFF;
constexpr uint32_t STATUS_NO_SUCH_FILE = 0xC000000F;
constexpr uint64_t CLUSTER_BYTES = 16384;
constexpr uint32_t SECTOR_BYTES = 512;

std::shared_ptr<FileObject> fileFor(uint32_t handle) {
    return std::dynamic_pointer_cast<FileObject>(kernel::ReferenceHandle(handle));
}

// The object-attributes record {root handle, name string, attributes}.
struct Attributes {
    bool readable = false;
    std::string name;
    std::shared_ptr<FileObject> root;
    bool bad_root = false;
};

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

void writeStatusBlock(uint32_t block, uint32_t status, uint32_t information) {
    const uint32_t words[2] = {status, information};
    if (block != 0) {
        WriteGuest(block, words, sizeof words);
    }
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
}

void put64(std::vector<uint8_t>& out, size_t at, uint64_t value) {
    std::memcpy(out.data() + at, &value, 8);
}

uint32_t attributesOf(FileObject& file) {
    if (file.folder) {
        return FILE_ATTRIBUTE_DIRECTORY |
               (file.partition == CDROM_DEVICE ? FILE_ATTRIBUTE_READONLY : 0);
    }
    return file.partition == CDROM_DEVICE ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

uint64_t allocationOf(uint64_t size) {
    return (size + CLUSTER_BYTES - 1) / CLUSTER_BYTES * CLUSTER_BYTES;
}

// FILE_NETWORK_OPEN_INFORMATION: four times, allocation size, end of file, attributes.
std::vector<uint8_t> networkOpenInformation(FileObject& file) {
    std::vector<uint8_t> out(56, 0);
    uint64_t size = 0;
    file.Size(size);
    const uint64_t time = file.WriteTime();
    for (size_t at = 0; at < 32; at += 8) {
        put64(out, at, time);
    }
    put64(out, 32, allocationOf(size));
    put64(out, 40, size);
    put32(out, 48, attributesOf(file));
    return out;
}

// Runs the completion of a synchronous read or write: status block, event, APC.
uint32_t complete(X86Context& c, uint32_t status, uint32_t count) {
    const uint32_t event = guest::Arg(c, 1);
    const uint32_t apc_routine = guest::Arg(c, 2);
    const uint32_t apc_context = guest::Arg(c, 3);
    const uint32_t block = guest::Arg(c, 4);
    writeStatusBlock(block, status, count);
    if (event != 0) {
        kernel::SetEvent(kernel::ReferenceHandle(event));
    }
    if (apc_routine != 0) {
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
        writeStatusBlock(block, result.status, result.information);
        return result.status;
    }
    const uint32_t handle = kernel::CreateHandle(result.file);
    if (handle == 0) {
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    }
    WriteGuest(handle_out, &handle, 4);
    writeStatusBlock(block, STATUS_SUCCESS, result.information);
    return STATUS_SUCCESS;
}

// NtCreateFile(handle out, access, attributes, status block, allocation size, file attributes,
// share access, disposition, options)
void ntCreateFile(X86Context& c, uint8_t*) {
    c.eax = openExport(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2), guest::Arg(c, 3),
                       guest::Arg(c, 7), guest::Arg(c, 8));
}

// NtOpenFile(handle out, access, attributes, status block, share access, options)
void ntOpenFile(X86Context& c, uint8_t*) {
    c.eax = openExport(guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2), guest::Arg(c, 3),
                       FILE_OPEN, guest::Arg(c, 5));
}

// The transfer's offset: the given one, the file position, or (writes) the end of the file.
bool transferOffset(FileObject& file, uint32_t pointer, bool write, uint64_t& offset) {
    uint32_t words[2] = {USE_FILE_POSITION_LOW, 0xFFFFFFFF};
    if (pointer != 0) {
        if (!memory::IsCommitted(pointer, 8)) {
            return false;
        }
        std::memcpy(words, memory::GuestBase() + pointer, 8);
    }
    if (words[1] == 0xFFFFFFFF && words[0] == USE_FILE_POSITION_LOW) {
        std::lock_guard guard(file.lock);
        offset = file.position;
    } else if (write && words[1] == 0xFFFFFFFF && words[0] == WRITE_TO_END_LOW) {
        file.Size(offset);
    } else if (words[1] & 0x80000000) {
        return false;
    } else {
        offset = uint64_t{words[1]} << 32 | words[0];
    }
    return true;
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
    if (!memory::IsCommitted(buffer, length)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    if (const uint32_t event = guest::Arg(c, 1)) {
        kernel::ResetEvent(kernel::ReferenceHandle(event));
    }
    thread_local std::vector<uint8_t> bytes;
    bytes.resize(length);
    const int64_t got = file->Read(offset, bytes.data(), length);
    NoteGuestRead();
    uint32_t status = STATUS_SUCCESS;
    uint32_t count = 0;
    if (got < 0) {
        status = STATUS_UNSUCCESSFUL;
    } else if (got == 0 && length > 0) {
        status = STATUS_END_OF_FILE;
    } else {
        count = static_cast<uint32_t>(got);
        WriteGuest(buffer, bytes.data(), count);
        std::lock_guard guard(file->lock);
        file->position = offset + count;
    }
    c.eax = complete(c, status, count);
}

// NtWriteFile(handle, event, APC routine, APC context, status block, buffer, length, offset)
void ntWriteFile(X86Context& c, uint8_t* m) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t buffer = guest::Arg(c, 5);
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
    if (!file->writable) {
        c.eax = STATUS_ACCESS_DENIED;
        return;
    }
    if (!memory::IsCommitted(buffer, length)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    if (const uint32_t event = guest::Arg(c, 1)) {
        kernel::ResetEvent(kernel::ReferenceHandle(event));
    }
    const int64_t wrote = file->Write(offset, m + buffer, length);
    uint32_t status = STATUS_SUCCESS;
    uint32_t count = 0;
    if (wrote < 0) {
        status = STATUS_DISK_FULL;
    } else {
        count = static_cast<uint32_t>(wrote);
        std::lock_guard guard(file->lock);
        file->position = offset + count;
    }
    c.eax = complete(c, status, count);
}

// NtQueryInformationFile(handle, status block, information, length, class)
void ntQueryInformationFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t block = guest::Arg(c, 1);
    const uint32_t info = guest::Arg(c, 2);
    const uint32_t length = guest::Arg(c, 3);
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    uint64_t size = 0;
    file->Size(size);
    std::vector<uint8_t> out;
    switch (guest::Arg(c, 4)) {
    case 4: { // basic: four times, attributes
        out.assign(40, 0);
        const uint64_t time = file->WriteTime();
        for (size_t at = 0; at < 32; at += 8) {
            put64(out, at, time);
        }
        put32(out, 32, attributesOf(*file));
        break;
    }
    case 5: // standard: allocation size, end of file, links, delete pending, folder
        out.assign(24, 0);
        put64(out, 0, allocationOf(size));
        put64(out, 8, size);
        put32(out, 16, 1);
        out[20] = file->delete_on_close ? 1 : 0;
        out[21] = file->folder ? 1 : 0;
        break;
    case 6: // internal: an index
        out.assign(8, 0);
        put64(out, 0, std::hash<std::string>{}(file->guest_path));
        break;
    case 14: { // position
        out.assign(8, 0);
        std::lock_guard guard(file->lock);
        put64(out, 0, file->position);
        break;
    }
    case 16: // mode
    case 17: // alignment
        out.assign(4, 0);
        break;
    case 34: // network open
        out = networkOpenInformation(*file);
        break;
    default:
        c.eax = STATUS_INVALID_INFO_CLASS;
        return;
    }
    if (length < out.size()) {
        c.eax = STATUS_INFO_LENGTH_MISMATCH;
        return;
    }
    if (!WriteGuest(info, out.data(), static_cast<uint32_t>(out.size()))) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    writeStatusBlock(block, STATUS_SUCCESS, static_cast<uint32_t>(out.size()));
    c.eax = STATUS_SUCCESS;
}

// NtSetInformationFile(handle, status block, information, length, class)
void ntSetInformationFile(X86Context& c, uint8_t* m) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t block = guest::Arg(c, 1);
    const uint32_t info = guest::Arg(c, 2);
    const uint32_t length = guest::Arg(c, 3);
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    const auto need = [&](uint32_t bytes) {
        return length >= bytes && memory::IsCommitted(info, bytes);
    };
    uint64_t value = 0;
    uint32_t status = STATUS_SUCCESS;
    switch (guest::Arg(c, 4)) {
    case 4: // basic: times and attributes are kept by the host
        status = need(40) ? STATUS_SUCCESS : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case 13: // disposition
        if (!need(1)) {
            status = STATUS_INFO_LENGTH_MISMATCH;
        } else if (file->partition == CDROM_DEVICE || file->host_path.empty()) {
            status = STATUS_ACCESS_DENIED;
        } else {
            file->delete_on_close = m[info] != 0;
        }
        break;
    case 14: // position
        if (!need(8)) {
            status = STATUS_INFO_LENGTH_MISMATCH;
        } else {
            std::memcpy(&value, m + info, 8);
            std::lock_guard guard(file->lock);
            file->position = value;
        }
        break;
    case 19: // allocation: the host allocates as it writes
        status = need(8) ? STATUS_SUCCESS : STATUS_INFO_LENGTH_MISMATCH;
        break;
    case 20: // end of file
        if (!need(8)) {
            status = STATUS_INFO_LENGTH_MISMATCH;
        } else {
            std::memcpy(&value, m + info, 8);
            status = file->SetSize(value) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
        }
        break;
    default:
        status = STATUS_INVALID_INFO_CLASS;
        break;
    }
    if (status == STATUS_SUCCESS) {
        writeStatusBlock(block, STATUS_SUCCESS, 0);
    }
    c.eax = status;
}

// NtQueryFullAttributesFile(attributes, network open information out)
void ntQueryFullAttributesFile(X86Context& c, uint8_t*) {
    const Attributes attributes = readAttributes(guest::Arg(c, 0));
    if (!attributes.readable || attributes.bad_root) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    OpenRequest request;
    request.path = attributes.name;
    request.root = attributes.root;
    const OpenResult opened = Open(request);
    if (!opened.file) {
        c.eax = opened.status;
        return;
    }
    const std::vector<uint8_t> out = networkOpenInformation(*opened.file);
    c.eax = WriteGuest(guest::Arg(c, 1), out.data(), static_cast<uint32_t>(out.size()))
                ? STATUS_SUCCESS
                : STATUS_ACCESS_VIOLATION;
}

// NtQueryVolumeInformationFile(handle, status block, information, length, class)
void ntQueryVolumeInformationFile(X86Context& c, uint8_t*) {
    const auto file = fileFor(guest::Arg(c, 0));
    const uint32_t length = guest::Arg(c, 3);
    if (!file) {
        c.eax = STATUS_INVALID_HANDLE;
        return;
    }
    uint64_t total = 0;
    uint64_t free = 0;
    if (file->partition == CDROM_DEVICE) {
        const DiscImage* disc = MountedDisc();
        total = disc ? std::filesystem::file_size(disc->path()) : 0;
    } else {
        std::error_code error;
        const auto space = std::filesystem::space(DeviceFolder(file->partition), error);
        if (!error) {
            total = space.capacity;
            free = space.available;
        }
    }
    std::vector<uint8_t> out;
    switch (guest::Arg(c, 4)) {
    case 1: // volume: creation time, serial, label length, supports objects
        out.assign(24, 0);
        put32(out, 8, 0x54515401 + file->partition);
        break;
    case 3: // size: total units, available units, sectors per unit, bytes per sector
        out.assign(24, 0);
        put64(out, 0, total / CLUSTER_BYTES);
        put64(out, 8, free / CLUSTER_BYTES);
        put32(out, 16, CLUSTER_BYTES / SECTOR_BYTES);
        put32(out, 20, SECTOR_BYTES);
        break;
    case 5: { // attributes: flags, longest name, name
        const char* name = file->partition == CDROM_DEVICE ? "CDFS" : "FATX";
        out.assign(16, 0);
        put32(out, 0, file->partition == CDROM_DEVICE ? 0x80000 : 0x2);
        put32(out, 4, 42);
        put32(out, 8, 4);
        std::memcpy(out.data() + 12, name, 4);
        break;
    }
    case 7: // full size
        out.assign(32, 0);
        put64(out, 0, total / CLUSTER_BYTES);
        put64(out, 8, free / CLUSTER_BYTES);
        put64(out, 16, free / CLUSTER_BYTES);
        put32(out, 24, CLUSTER_BYTES / SECTOR_BYTES);
        put32(out, 28, SECTOR_BYTES);
        break;
    default:
        c.eax = STATUS_INVALID_INFO_CLASS;
        return;
    }
    if (length < out.size()) {
        c.eax = STATUS_BUFFER_TOO_SMALL;
        return;
    }
    if (!WriteGuest(guest::Arg(c, 2), out.data(), static_cast<uint32_t>(out.size()))) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    writeStatusBlock(guest::Arg(c, 1), STATUS_SUCCESS, static_cast<uint32_t>(out.size()));
    c.eax = STATUS_SUCCESS;
}

bool matches(std::string_view mask, std::string_view name) {
    if (mask.empty()) {
        return true;
    }
    if (mask.front() == '*') {
        for (size_t skip = 0; skip <= name.size(); ++skip) {
            if (matches(mask.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    if (name.empty()) {
        return false;
    }
    const char a = UpperAscii(mask.substr(0, 1))[0];
    const char b = UpperAscii(name.substr(0, 1))[0];
    return (a == '?' || a == b) && matches(mask.substr(1), name.substr(1));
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
    if (guest::Arg(c, 7) != 1) {
        c.eax = STATUS_INVALID_INFO_CLASS;
        return;
    }
    std::string mask = kernel::ReadCountedString(guest::Arg(c, 8), MAX_PATH_BYTES);
    if (mask == "*.*") {
        mask.erase(1); // "*"; GCC 12 falsely sees an overlap in assigning a literal here
    }
    FolderEntry entry;
    bool found = false;
    bool first = false;
    {
        std::lock_guard guard(file->lock);
        if (guest::Arg(c, 9) != 0 || file->listing_next == 0) {
            file->listing = {};
            file->listing_next = 0;
        }
        if (file->listing_next == 0) {
            first = true;
        }
    }
    std::vector<FolderEntry> listing = first ? file->List() : std::vector<FolderEntry>{};
    {
        std::lock_guard guard(file->lock);
        if (first) {
            file->listing.clear();
            for (FolderEntry& candidate : listing) {
                if (matches(mask, candidate.name)) {
                    file->listing.push_back(std::move(candidate));
                }
            }
        }
        if (file->listing_next < file->listing.size()) {
            entry = file->listing[file->listing_next];
            ++file->listing_next;
            found = true;
        } else {
            file->listing_next = std::max<size_t>(file->listing_next, 1);
        }
    }
    if (!found) {
        c.eax = complete(c, first ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES, 0);
        return;
    }
    std::vector<uint8_t> out(64 + entry.name.size(), 0);
    for (size_t at = 8; at < 40; at += 8) {
        put64(out, at, entry.write_time);
    }
    put64(out, 40, entry.size);
    put64(out, 48, allocationOf(entry.size));
    put32(out, 56, entry.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    put32(out, 60, static_cast<uint32_t>(entry.name.size()));
    std::memcpy(out.data() + 64, entry.name.data(), entry.name.size());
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
    c.eax = Delete(attributes.root ? attributes.root->guest_path + "\\" + attributes.name
                                   : attributes.name);
}

// IoCreateSymbolicLink(link name, device name), both counted strings.
void ioCreateSymbolicLink(X86Context& c, uint8_t*) {
    const std::string link = kernel::ReadCountedString(guest::Arg(c, 0), MAX_PATH_BYTES);
    const std::string target = kernel::ReadCountedString(guest::Arg(c, 1), MAX_PATH_BYTES);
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
