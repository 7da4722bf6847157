/*
 * Brings the game up from default.xbe: it parses the image, registers the kernel exports, maps the
 * sections into guest memory and starts the main guest thread. Order matters, because import slots
 * are filled from the exports registered up to then, and launch data needs the slot set up by
 * registerBootData. A game can end by relaunching itself, in which case returnToFirmware passes on
 * its launch page and the next process picks up launch.bin and display.bin from the hard disk
 * folder. A host thread watches the main guest thread and ends the process when it does.
 */
#include "runtime/files/boot.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "formats/display_file.h"
#include "runtime/files/game_location.h"
#include "runtime/files/guest_path.h"
#include "runtime/files/xbe_image.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/exit.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/nonvolatile_settings.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/shell/watchpoints.h"
#include "runtime/training/edition_info.h"

namespace kernel {
namespace {

constexpr const char* IMAGE_PATH = "\\Device\\CdRom0\\default.xbe";
// 64 MiB, which bounds how much of display.bin is read into memory.
constexpr uint64_t MAX_DISPLAY_PIXEL_BYTES = 64u << 20;

// Guest address of the saved picture's header, 0 for none. Atomic because the guest's export calls
// read and write it from whatever thread they run on.
std::atomic<uint32_t> g_saved_display{0};
// Guest address of the variable, not of the launch page it points to. It stays 0 if its memory
// could not be allocated, which turns off both restoring launch data and relaunching.
uint32_t g_launch_slot = 0; // the LaunchDataPage variable
bool g_display_marked = false;
std::string g_display_name;
std::shared_ptr<Thread> g_main_thread;

// If no folder has been set, one beside the executable is chosen by instance number and recorded,
// so that the file layer and later calls agree on it.
std::filesystem::path hardDiskFolder() {
    std::filesystem::path folder = files::HardDiskFolder();
    if (folder.empty()) {
        folder = exeFolder() / hardDiskFolderName(instanceNumber());
        files::SetHardDiskFolder(folder);
    }
    return folder;
}

bool readFile(const std::filesystem::path& path, uint64_t limit, std::string& bytes) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    if (error) {
        return false;
    }
    if (size > limit) {
        // The file is not read in this case. With a limit of 4096, a file of 10000 bytes yields
        // 4097 zero bytes, just enough to show that it is too long.
        bytes.assign(static_cast<size_t>(std::min<uint64_t>(size, limit + 1)), '\0');
        return true; // too long: the caller refuses it by its size
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that could not be opened or shrank after its size was taken gives a smaller count and
    // fails. An empty file succeeds with empty bytes.
    return static_cast<uint64_t>(in.gcount()) == size;
}

// Headers at the base, each section at its address (the rest of its room reads zero).
bool mapImage(const xbe::Image& image) {
    // Copies, because the allocation may change its arguments. The image has to sit exactly at its
    // own base, so any other address counts as a failure, just like an error status.
    uint32_t base = image.base;
    uint32_t size = image.image_size;
    const uint32_t status = memory::AllocateVirtual(
        base, size, memory::MEM_RESERVE | memory::MEM_COMMIT, memory::PAGE_EXECUTE_READWRITE);
    if (status != 0 || base != image.base) {
        logMessage(3, "boot: guest memory at %08X for %08X bytes is not free (%08X)", image.base,
                   image.image_size, status);
        return false;
    }
    bool loaded = guest::WriteBytes(image.base, image.bytes.data(), image.headers_size);
    for (const xbe::Section& section : image.sections) {
        // Zeroes the whole room first and then copies the file's part over it. A section of 0x3000
        // bytes with 0x1200 in the file keeps its last 0x1E00 bytes at zero. After one failure the
        // remaining sections are skipped.
        loaded = loaded && guest::FillBytes(section.virtual_address, 0, section.virtual_size) &&
                 guest::WriteBytes(section.virtual_address,
                                   image.bytes.data() + section.file_offset, section.file_size);
    }
    if (!loaded) {
        logMessage(3, "boot: a section of the image lies outside its %08X bytes at %08X",
                   image.image_size, image.base);
    }
    return loaded;
}

// Each import slot gets its data export's address, or the pseudo address of the function.
// Imports without a handler are named once each, so a run shows what a game may trap on.
void bindImports(const xbe::Image& image) {
    uint32_t unimplemented = 0;
    std::set<uint32_t> named;
    for (size_t i = 0; i < image.kernel_imports.size(); ++i) {
        const uint32_t ordinal = image.kernel_imports[i];
        const KernelExport* entry = FindExport(ordinal);
        // Four bytes per ordinal, so the address alone identifies the function: ordinal 10 gets
        // the base plus 40. An import without a handler still gets this address.
        uint32_t value = KERNEL_PSEUDO_BASE + 4 * ordinal;
        // The guest reads data exports directly from memory, so the slot needs the real address.
        // The data must therefore be registered before this runs.
        if (entry && entry->data_address != 0) {
            value = entry->data_address;
        } else if (!entry || !entry->handler) {
            // Counts slots, while the set limits the log to one line per ordinal, so the total can
            // exceed the number of names logged.
            ++unimplemented;
            if (named.insert(ordinal).second) {
                const char* name = entry != nullptr ? entry->name : nullptr;
                logMessage(4, "boot: kernel import %u (%s) has no handler", ordinal,
                           name != nullptr ? name : "no such export");
            }
        }
        guest::Write32(image.kernel_thunk + 4 * static_cast<uint32_t>(i), value);
    }
    logMessage(4, "boot: %zu kernel imports bound (%u not implemented)",
               image.kernel_imports.size(), unimplemented);
}

void registerBootData() {
    // Layout of the 64 bytes: the launch page's address at 0, the counted string at 8 and its text
    // from 16. That leaves 48 bytes for the path with its terminator, and it uses 27.
    const uint32_t block = memory::AllocateSystem(64, 16);
    if (block == 0) {
        return;
    }
    g_launch_slot = block;
    RegisterData("LaunchDataPage", block);
    // XeImageFileName: a counted string {length, maximum, buffer}.
    const uint32_t length = static_cast<uint32_t>(std::strlen(IMAGE_PATH));
    guest::WriteBytes(block + 16, IMAGE_PATH, length + 1);
    // Two 16-bit halves: the length without the terminator is low and the maximum with it is high.
    // For 26 characters this is 0x001B001A.
    guest::Write32(block + 8, length | (length + 1) << 16);
    guest::Write32(block + 12, block + 16);
    RegisterData("XeImageFileName", block + 8);
}

// launch.bin of the previous process: exactly one page, read once and removed.
void restoreLaunchData() {
    const std::filesystem::path path = LaunchFilePath();
    std::string bytes;
    if (!readFile(path, LAUNCH_DATA_BYTES, bytes)) {
        return;
    }
    std::error_code error;
    // Removed before any check, so that a stale or damaged file cannot be picked up by a later
    // start.
    std::filesystem::remove(path, error);
    if (!commandLine().relaunched) {
        logMessage(4, "boot: launch.bin of an earlier run is ignored");
        return;
    }
    // A longer file arrives here as one byte more than a page, thanks to the limit given to
    // readFile, so this one comparison refuses both short and long files.
    if (bytes.size() != LAUNCH_DATA_BYTES) {
        logMessage(3, "boot: launch.bin has %zu bytes, not %u; ignored", bytes.size(),
                   LAUNCH_DATA_BYTES);
        return;
    }
    const uint32_t page =
        memory::AllocateContiguous(LAUNCH_DATA_BYTES, 0, 0xFFFFFFFF, memory::PAGE_BYTES);
    if (page == 0 || g_launch_slot == 0) {
        return;
    }
    guest::WriteBytes(page, bytes.data(), LAUNCH_DATA_BYTES);
    // The guest finds the data through the LaunchDataPage export, whose variable now points to the
    // filled page. The contents go in first.
    guest::Write32(g_launch_slot, page);
    logMessage(4, "boot: launch data restored");
}

// display.bin after a relaunch: the flag and the name, and the picture as a surface in guest
// memory whose header address AvGetSavedDataAddress then answers.
void restoreDisplay() {
    if (!commandLine().relaunched) {
        return;
    }
    std::string bytes;
    if (!readFile(DisplayFilePath(),
                  DISPLAY_HEADER_BYTES + MAX_DISPLAY_PIXEL_BYTES + DISPLAY_MAX_NAME_BYTES, bytes)) {
        return;
    }
    SavedDisplayFile display;
    std::string why;
    if (!ParseDisplayFile(bytes, display, why)) {
        logMessage(3, "boot: display.bin is ignored: %s", why.c_str());
        return;
    }
    // Kept even if the allocations below fail, so the flag and the name can be restored without
    // the picture.
    g_display_marked = display.marked;
    g_display_name = display.name;
    const uint32_t header = memory::AllocateSystem(32, 16);
    const uint32_t pixels =
        display.pixels.empty()
            ? 0
            : memory::AllocateContiguous(static_cast<uint32_t>(display.pixels.size()), 0,
                                         0xFFFFFFFF, memory::PAGE_BYTES);
    // No pixel memory is an error only if the file has pixels. An empty picture is allowed and has
    // the address 0.
    if (header == 0 || (pixels == 0 && !display.pixels.empty())) {
        return;
    }
    guest::WriteBytes(pixels, display.pixels.data(), display.pixels.size());
    // A surface header: Common, Data (physical), Lock, Format, Size.
    guest::Write32(header, display.common);
    // The header holds a physical address, whereas the pixels were written through the guest
    // address.
    guest::Write32(header + 4, memory::PhysicalAddress(pixels));
    guest::Write32(header + 8, 0);
    guest::Write32(header + 12, display.format);
    guest::Write32(header + 16, display.size);
    SetSavedDisplay(header);
    logMessage(4, "boot: the previous display was restored");
}

void avGetSavedDataAddress(X86Context& c, uint8_t*) {
    c.eax = SavedDisplay();
}

void avSetSavedDataAddress(X86Context& c, uint8_t*) {
    SetSavedDisplay(guest::Arg(c, 0));
}

// Copies the initialised part of the image's thread data into a thread. The zero-filled part that
// follows is included in the size Boot requests but not written here. Does nothing for an image
// without such data or a thread without a block.
void copyTls(const xbe::Image& image, Thread& thread) {
    const xbe::Tls& tls = image.tls;
    if (!tls.present) {
        return;
    }
    const uint32_t template_bytes = tls.data_end - tls.data_start;
    if (thread.tls_data != 0 && template_bytes != 0) {
        guest::MoveBytes(thread.tls_data, tls.data_start, template_bytes);
    }
}

// The guest's HalReturnToFirmware: a quick reboot with launch data relaunches.
void returnToFirmware(uint32_t routine) {
    // Other routines, and a reboot before the launch slot exists, simply return to the caller
    // without a relaunch.
    if (routine != RETURN_FIRMWARE_QUICK_REBOOT || g_launch_slot == 0) {
        return;
    }
    // The guest sets this variable itself before it reboots. A null or unreadable page means that
    // there is nothing to launch.
    const uint32_t page = guest::ReadOr<uint32_t>(g_launch_slot);
    const uint8_t* launch = page != 0 ? guest::ReadableBytes(page, LAUNCH_DATA_BYTES) : nullptr;
    if (launch == nullptr) {
        return;
    }
    // The page starts with the launch type, the title id and the launch path.
    std::string path(reinterpret_cast<const char*>(launch + 8), 520);
    // Cuts the fixed 520-byte field at its first zero byte. A field without one stays at 520
    // characters, because the string supplies its own terminator.
    path.resize(std::strlen(path.c_str()));
    Relaunch(path, page);
}

} // namespace

// Returns true once the main guest thread is running, without waiting for the game to end. False
// means that the image could not be read, parsed or mapped, or that the thread could not be
// created.
bool Boot() {
    UseNonVolatileSettingsFile(hardDiskFolder() / NONVOLATILE_SETTINGS_FILE);
    std::vector<uint8_t> bytes;
    if (!files::ReadGameFile("default.xbe", bytes)) {
        logMessage(3, "boot: default.xbe cannot be read");
        return false;
    }
    xbe::Image image;
    std::string why;
    if (!xbe::Parse(std::move(bytes), image, why)) {
        logMessage(3, "boot: default.xbe is refused: %s", why.c_str());
        return false;
    }
    // The registrations from here on must come before LoadImage, which looks exports up once and
    // writes their addresses into the image.
    InitExports();
    RegisterFileExports();
    RegisterSectionExports();
    registerBootData();
    RegisterFunction("AvGetSavedDataAddress", avGetSavedDataAddress, CallingConvention::Stdcall, 0);
    RegisterFunction("AvSetSavedDataAddress", avSetSavedDataAddress, CallingConvention::Stdcall, 1);
    SetReturnToFirmwareHandler(returnToFirmware);
    if (!LoadImage(image)) {
        return false;
    }
    files::ResetLinks();
    // Needs the launch slot from registerBootData, and must be done before the main thread runs,
    // since the game may read its launch data right away.
    restoreLaunchData();
    restoreDisplay();
    logMessage(4, "boot: %s (%08X) loaded at %08X, %zu sections", image.title_name.c_str(),
               image.title_id, image.base, image.sections.size());
    xbe::SetCurrent(image);
    const xbe::Image& loaded = *xbe::Current();
    if (editionInfo().onImageLoaded) {
        editionInfo().onImageLoaded();
    }
    // With the image in place and before the game's threads start.
    diag::ArmWatchpoints(memory::GuestBase(), &memory::IsCommitted);

    // The entry point of the game code takes precedence and 0 means that it names none. A mismatch
    // is logged but does not stop the start.
    uint32_t entry = gamecode::Current().entry_point;
    if (entry == 0) {
        entry = loaded.entry;
    } else if (entry != loaded.entry) {
        logMessage(4, "boot: the game code's entry %08X differs from the image's %08X", entry,
                   loaded.entry);
    }
    GuestThreadStart start;
    start.routine = entry;
    start.stack_bytes = std::max<uint32_t>(loaded.stack_commit, DEFAULT_GUEST_STACK_BYTES);
    // Room for the initialised data plus its zero-filled tail: 0x100 bytes of data and a fill of
    // 0x40 ask for 0x140.
    start.tls_bytes =
        loaded.tls.present ? loaded.tls.data_end - loaded.tls.data_start + loaded.tls.zero_fill : 0;
    // Held back until its thread data is copied and the watch thread has been started.
    // ResumeThread below lets it go.
    start.suspended = true;
    start.name = "main";
    g_main_thread = CreateGuestThread(start);
    if (!g_main_thread) {
        logMessage(3, "boot: the main guest thread cannot start");
        return false;
    }
    copyTls(loaded, *g_main_thread);
    // The game's main thread never returns on the console; when it does, the game is over.
    std::shared_ptr<Thread> main = g_main_thread;
    // The lambda owns its own reference to the thread, so the object is still there for its exit
    // status to be read after the thread has ended. That status is logged, while the process exits
    // with 0.
    StartHostThread("boot watch", [main](X86Context&) {
        const std::shared_ptr<Object> objects[1] = {main};
        WaitForObjects(objects, false, nullptr, false);
        logMessage(4, "boot: the game's main thread ended (%08X)", ThreadExitStatus(*main));
        Exit(0);
    });
    ResumeThread(*g_main_thread);
    logMessage(4, "boot: main thread started at %08X", entry);
    return true;
}

bool LoadImage(const xbe::Image& image) {
    if (!mapImage(image)) {
        return false;
    }
    // The import slots lie in the mapped image, so they can be filled only after the sections are
    // in place. Filling them earlier would be undone by the copy.
    bindImports(image);
    if (image.tls.index_address != 0) {
        // The image's thread data gets index 0. An index address of 0 means that the image has no
        // such variable.
        guest::Write32(image.tls.index_address, 0);
    }
    return true;
}

std::filesystem::path LaunchFilePath() {
    return hardDiskFolder() / "launch.bin";
}

std::filesystem::path DisplayFilePath() {
    return hardDiskFolder() / "display.bin";
}

void SetSavedDisplay(uint32_t guest_address) {
    g_saved_display.store(guest_address);
}

uint32_t SavedDisplay() {
    return g_saved_display.load();
}

// Stays false, and the name below empty, unless restoreDisplay accepted a file in this process.
bool DisplayMarked() {
    return g_display_marked;
}

const std::string& DisplayName() {
    return g_display_name;
}

bool ParseDisplayFile(const std::string& bytes, SavedDisplayFile& out, std::string& why) {
    formats::display::File file;
    if (!formats::display::Parse(bytes, file, why)) {
        return false;
    }
    // Assigned by position, so the order must match the fields of SavedDisplayFile. The pixels and
    // the name are moved, not copied, and out is left alone when parsing fails.
    out = {file.common,         file.format, file.size, file.marked, std::move(file.pixels),
           std::move(file.name)};
    return true;
}

} // namespace kernel
