/*
 * Finds what a guest path stands for, a disc entry or a host file, and opens, deletes or reads it
 * whole. Open resolves the path, tries the cached name, then an installed redirect, and last goes
 * to openOnDisc or openOnHost. Those helpers return an object without its guest path and
 * partition; Open fills these in, and later relative opens and queries depend on them. Writes into
 * guest memory also pass through here, so that a hook hears of them first, and reads are counted
 * while the journal is on. The redirect is shared under a lock, the hook and the counter are
 * atomics.
 */
#include "runtime/files/file_system.h"

#include <cstdlib>
#include <mutex>

#include "runtime/files/disc_image.h"
#include "runtime/files/guest_path.h"
#include "runtime/files/host_names.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/journal.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace files {
namespace {

std::mutex g_redirect_lock;
// Built on first use: editions install their redirect from static initialisers of their own.
OpenRedirect& redirectSlot() {
    static OpenRedirect slot;
    return slot;
}
std::atomic<GuestWriteHook> g_write_hook{nullptr};
std::atomic<uint32_t> g_journaled_reads{0};

// The switch is read once, on the first call, so later changes have no effect. Unset, empty or
// starting with '0' means off.
bool tracing() {
    static const bool on = [] {
        const char* value = switchValue("FILE_TRACE");
        return value && *value && *value != '0';
    }();
    return on;
}

// Says whether a missing file gets made. Only FILE_OPEN and FILE_OVERWRITE insist on one that
// exists; FILE_SUPERSEDE and FILE_OVERWRITE_IF count as creating.
bool creates(uint32_t disposition) {
    return disposition != FILE_OPEN && disposition != FILE_OVERWRITE;
}

// Says whether an existing file loses its contents. FILE_OVERWRITE is in this set but not in
// creates(), while FILE_SUPERSEDE and FILE_OVERWRITE_IF are in both.
bool replaces(uint32_t disposition) {
    return disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE ||
           disposition == FILE_OVERWRITE_IF;
}

// Leaves `file` empty, and that is what the callers test to tell a failed open.
OpenResult fail(uint32_t status) {
    OpenResult result;
    result.status = status;
    return result;
}

OpenResult openHostFile(const std::filesystem::path& path, const OpenRequest& request,
                        uint32_t information) {
    auto file = std::make_shared<FileObject>();
    if (!file->OpenHost(path, false, request.write)) {
        LOG_FIRST_FEW(8, 3, "files: the host refused %s", path.c_str());
        return fail(STATUS_ACCESS_DENIED);
    }
    OpenResult result;
    result.information = information;
    result.file = std::move(file);
    return result;
}

OpenResult openOnDisc(const DiscImage& disc, const ResolvedPath& resolved,
                      const OpenRequest& request) {
    // The walk starts at entry 0, the root, so a path without parts opens the root itself.
    int64_t at = 0;
    for (size_t i = 0; i < resolved.parts.size() && at >= 0; ++i) {
        const int64_t next = disc.Find(static_cast<uint32_t>(at), resolved.parts[i]);
        // A missing part before the last is a missing path and returns at once. For A\B\C a
        // missing B ends here, while a missing C leaves `at` negative and gets its status after
        // the loop, which depends on whether the disposition would create it.
        if (next < 0 && i + 1 < resolved.parts.size()) {
            return fail(STATUS_OBJECT_PATH_NOT_FOUND);
        }
        at = next;
    }
    if (at < 0) {
        return fail(creates(request.disposition) ? STATUS_ACCESS_DENIED
                                                 : STATUS_OBJECT_NAME_NOT_FOUND);
    }
    const bool folder = disc.entry(static_cast<uint32_t>(at)).folder;
    // Comes before the collision test, so FILE_CREATE on an existing entry gives access denied
    // when writing was asked for and a name collision when it was not.
    if (request.write || replaces(request.disposition)) {
        return fail(STATUS_ACCESS_DENIED);
    }
    if (request.disposition == FILE_CREATE) {
        return fail(STATUS_OBJECT_NAME_COLLISION);
    }
    if (folder && (request.options & FILE_NON_DIRECTORY_FILE)) {
        return fail(STATUS_FILE_IS_A_DIRECTORY);
    }
    if (!folder && (request.options & FILE_DIRECTORY_FILE)) {
        return fail(STATUS_NOT_A_DIRECTORY);
    }
    OpenResult result;
    result.information = FILE_OPENED;
    result.file = std::make_shared<FileObject>();
    result.file->OpenDisc(disc, static_cast<uint32_t>(at));
    return result;
}

// A data file of the game, read again and again, is opened on the name the cache knows without
// asking the host about every part first: the open itself shows that the file is still there.
// Anything else, or a stale name, takes the checked way.
bool openCachedGameFile(const ResolvedPath& resolved, const OpenRequest& request,
                        OpenResult& result) {
    // Only a plain read of an existing file qualifies. Requests that write, create, replace or
    // insist on a folder need the checks of the slower way.
    if (resolved.partition != CDROM_DEVICE || request.write || request.disposition != FILE_OPEN ||
        (request.options & FILE_DIRECTORY_FILE)) {
        return false;
    }
    std::filesystem::path host;
    bool folder = true;
    if (!CachedHostPathOf(DeviceFolder(resolved.partition), resolved.parts, host, folder) ||
        folder) {
        return false;
    }
    auto file = std::make_shared<FileObject>();
    // A host may let a folder or device be opened for reading, so a successful open alone does not
    // prove that the cached name still leads to a file.
    if (!file->OpenHost(host, false, false) || !file->IsRegularHostFile()) {
        return false;
    }
    result.information = FILE_OPENED;
    result.file = std::move(file);
    return true;
}

// Takes `exists` and `is_folder` from the lookup in Open and settles three cases in turn: an
// existing folder, an existing file, and a name that has to be created. The disc partition is
// read-only here even when a host folder stands in for the image.
OpenResult openOnHost(const std::filesystem::path& path, bool exists, bool is_folder,
                      const ResolvedPath& resolved, const OpenRequest& request) {
    std::error_code error;
    const bool read_only = resolved.partition == CDROM_DEVICE;
    if (exists && is_folder) {
        if (request.options & FILE_NON_DIRECTORY_FILE) {
            return fail(STATUS_FILE_IS_A_DIRECTORY);
        }
        if (request.disposition == FILE_CREATE) {
            return fail(STATUS_OBJECT_NAME_COLLISION);
        }
        OpenResult result;
        result.information = FILE_OPENED;
        result.file = std::make_shared<FileObject>();
        result.file->OpenHost(path, true, false);
        return result;
    }
    if (exists) {
        if (request.options & FILE_DIRECTORY_FILE) {
            return fail(STATUS_NOT_A_DIRECTORY);
        }
        if (request.disposition == FILE_CREATE) {
            return fail(STATUS_OBJECT_NAME_COLLISION);
        }
        if (read_only && (request.write || replaces(request.disposition))) {
            return fail(STATUS_ACCESS_DENIED);
        }
        uint32_t information = FILE_OPENED;
        if (replaces(request.disposition)) {
            // Emptied in place rather than deleted and made again, so handles already open on the
            // file keep referring to the same one.
            std::filesystem::resize_file(path, 0, error);
            if (error) {
                return fail(STATUS_ACCESS_DENIED);
            }
            information =
                request.disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
        }
        return openHostFile(path, request, information);
    }
    if (!creates(request.disposition)) {
        return fail(STATUS_OBJECT_NAME_NOT_FOUND);
    }
    // Without parts the path is the device's own root, which a guest cannot create.
    if (read_only || resolved.parts.empty()) {
        return fail(STATUS_ACCESS_DENIED);
    }
    if (request.options & FILE_DIRECTORY_FILE) {
        // create_directory also returns false, without an error, when the folder is already there,
        // so both results are tested. It makes one level only; the parent must exist.
        if (!std::filesystem::create_directory(path, error) || error) {
            return fail(STATUS_ACCESS_DENIED);
        }
        OpenResult result;
        result.information = FILE_CREATED;
        result.file = std::make_shared<FileObject>();
        result.file->OpenHost(path, true, false);
        return result;
    }
    { std::ofstream create(path, std::ios::binary); }
    // The stream above is closed by its block before the file is opened again. The host handle is
    // opened for writing whatever was asked, and the object's flag is then set to the request, so
    // Write and SetSize still refuse an open without write access.
    OpenRequest writing = request;
    writing.write = true;
    OpenResult result = openHostFile(path, writing, FILE_CREATED);
    if (result.file) {
        result.file->writable = request.write;
    }
    return result;
}

} // namespace

OpenResult Open(const OpenRequest& request) {
    std::string path = request.path;
    // A relative name is joined to the guest path of its root, which must be a folder, and the
    // joined text is resolved from the start like any other path.
    if (request.root) {
        if (!request.root->folder) {
            return fail(STATUS_OBJECT_PATH_NOT_FOUND);
        }
        path = request.root->guest_path + "\\" + path;
    }
    ResolvedPath resolved;
    std::string why;
    if (!ResolveGuestPath(path, resolved, &why)) {
        LOG_FIRST_FEW(8, 4, "files: %s cannot be opened: %s", path.c_str(), why.c_str());
        return fail(STATUS_OBJECT_PATH_NOT_FOUND);
    }
    // Null for other partitions, and also for the disc partition when no image is mounted; its
    // files then come from a host folder.
    const DiscImage* disc = resolved.partition == CDROM_DEVICE ? MountedDisc() : nullptr;
    OpenRedirect redirect;
    {
        // Copied under the lock and called after its release, so the callback never runs while the
        // lock is held, and replacing it does not disturb an open in progress.
        std::lock_guard guard(g_redirect_lock);
        redirect = redirectSlot();
    }
    OpenResult cached;
    // An installed redirect must be offered every file, so the cached way is taken only without
    // one.
    if (!disc && !redirect && openCachedGameFile(resolved, request, cached)) {
        // This way returns early and leaves delete_on_close false, which is also what the full way
        // gives on the disc partition.
        cached.file->guest_path = resolved.guest;
        cached.file->partition = resolved.partition;
        if (tracing()) {
            logMessage(4, "files: open %s (cached name)", resolved.guest.c_str());
        }
        return cached;
    }
    std::filesystem::path host;
    bool exists = false;
    bool is_folder = false;
    if (!disc &&
        !HostPathOf(DeviceFolder(resolved.partition), resolved.parts, host, exists, &is_folder)) {
        return fail(STATUS_OBJECT_PATH_NOT_FOUND);
    }
    // Files (not folders) may be redirected to a host file.
    if (redirect && !(request.options & FILE_DIRECTORY_FILE)) {
        bool is_file = false;
        if (disc) {
            const int64_t entry = disc->FindPath([&] {
                std::string joined;
                for (const std::string& part : resolved.parts) {
                    // Every part gets a trailing backslash, so parts A and B are looked up as
                    // A\B\.
                    joined += part + "\\";
                }
                return joined;
            }());
            is_file = entry > 0 && !disc->entry(static_cast<uint32_t>(entry)).folder;
        } else {
            // A host name that does not exist counts as a file, so a redirect can supply one the
            // folder lacks. On the disc image the entry must exist.
            is_file = !exists || !is_folder;
        }
        std::string host_text = disc ? std::string() : host.string();
        if (is_file && redirect(resolved.guest, host_text)) {
            // A redirected open skips the disposition checks and reports FILE_OPENED. It also
            // returns before delete_on_close is set, so the replacement file is not removed when
            // the handle closes.
            OpenResult result = openHostFile(host_text, request, FILE_OPENED);
            if (result.file) {
                result.file->guest_path = resolved.guest;
                result.file->partition = resolved.partition;
            }
            return result;
        }
    }
    OpenResult result = disc ? openOnDisc(*disc, resolved, request)
                             : openOnHost(host, exists, is_folder, resolved, request);
    if (result.file) {
        result.file->guest_path = resolved.guest;
        result.file->partition = resolved.partition;
        result.file->delete_on_close = (request.options & FILE_DELETE_ON_CLOSE) != 0 && !disc &&
                                       resolved.partition != CDROM_DEVICE;
    }
    if (tracing()) {
        logMessage(4, "files: open %s (%u) -> %08X", resolved.guest.c_str(), request.disposition,
                   result.status);
    }
    return result;
}

// Removes the name at once, unlike the mark on an open file, which waits for the object's end. The
// device root and the disc partition are refused before the host is asked.
uint32_t Delete(const std::string& path) {
    ResolvedPath resolved;
    if (!ResolveGuestPath(path, resolved)) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    if (resolved.partition == CDROM_DEVICE || resolved.parts.empty()) {
        return STATUS_ACCESS_DENIED;
    }
    std::filesystem::path host;
    bool exists = false;
    if (!HostPathOf(DeviceFolder(resolved.partition), resolved.parts, host, exists)) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    if (!exists) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::error_code error;
    // Removal is not recursive, so a folder with entries gets its own status. A false return
    // without an error, when the name vanished after the lookup, ends as access denied.
    if (!std::filesystem::remove(host, error)) {
        return error == std::errc::directory_not_empty ? STATUS_DIRECTORY_NOT_EMPTY
                                                       : STATUS_ACCESS_DENIED;
    }
    return kernel::STATUS_SUCCESS;
}

// Goes through Open, so a redirect applies here too. It reads from the object directly rather than
// through ReadFile, so the journal's counter does not move.
bool ReadWholeFile(const std::string& guest_path, std::vector<uint8_t>& bytes) {
    OpenRequest request;
    request.path = guest_path;
    request.options = FILE_NON_DIRECTORY_FILE;
    const OpenResult opened = Open(request);
    uint64_t size = 0;
    // The limit comes before the allocation: 4294967296 bytes are still accepted, one more is not.
    if (!opened.file || !opened.file->Size(size) || size > (1ull << 32)) {
        return false;
    }
    std::vector<uint8_t> read(size);
    // A short read is a failure, and `bytes` is replaced only after a full one, so the caller's
    // old contents survive every false return.
    if (opened.file->Read(0, read.data(), size) != static_cast<int64_t>(size)) {
        return false;
    }
    bytes = std::move(read);
    return true;
}

// Affects opens that copy the callback afterwards; one already past that point finishes with its
// earlier copy.
void SetOpenRedirect(OpenRedirect callback) {
    std::lock_guard guard(g_redirect_lock);
    redirectSlot() = std::move(callback);
}

// Hands back the previous hook, so a caller can restore it or pass calls on to it.
GuestWriteHook SetGuestWriteHook(GuestWriteHook hook) {
    return g_write_hook.exchange(hook);
}

// An empty write succeeds whatever the address. The range is checked before the hook runs, so the
// hook does not hear of uncommitted memory, and it runs before the copy, while the old bytes are
// still in place.
bool WriteGuest(uint32_t address, const void* bytes, uint32_t length) {
    if (length == 0) {
        return true;
    }
    if (!memory::IsCommitted(address, length)) {
        return false;
    }
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // swaps the hook in between.
    if (const GuestWriteHook hook = g_write_hook.load()) {
        hook(address, length);
    }
    return guest::WriteBytes(address, bytes, length);
}

uint32_t JournaledReadCount() {
    // Relaxed order is enough for a plain tally: no other data is published through it.
    return g_journaled_reads.load(std::memory_order_relaxed);
}

void NoteGuestRead() {
    if (journal::IsEnabled()) {
        g_journaled_reads.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace files
