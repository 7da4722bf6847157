#pragma once

// The boot: default.xbe into guest memory, its kernel imports bound, the launch data and the
// display a previous process handed over restored, the edition's image-loaded callback, and the
// main guest thread. Also the relaunch into another translated image.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "formats/display_file.h"

namespace xbe {
struct Image;
}

namespace kernel {

inline constexpr uint32_t LAUNCH_DATA_BYTES = 4096;
inline constexpr uint32_t DISPLAY_MAGIC = formats::display::MAGIC;
inline constexpr uint32_t DISPLAY_HEADER_BYTES = formats::display::HEADER_BYTES;
inline constexpr uint32_t DISPLAY_MAX_NAME_BYTES = formats::display::MAX_NAME_BYTES;
inline constexpr uint32_t RETURN_FIRMWARE_QUICK_REBOOT = 2;
inline constexpr uint32_t HANDOVER_WAIT_SECONDS = 30;

// Loads the game's default.xbe (from the mounted disc or the game folder) and starts its main
// thread. False with a log line when the image is refused or guest memory cannot hold it.
bool Boot();

// Maps a parsed image into guest memory (headers at the base, each section at its address, the
// rest zero), binds its kernel imports and clears its TLS index slot. False with a log line when
// the image's range of guest memory is not free.
bool LoadImage(const xbe::Image& image);

// The file exports: files, folders and symbolic links (file_exports.cpp). The boot registers
// them beside its own exports, after InitExports.
void RegisterFileExports();
// XeLoadSection and XeUnloadSection over the loaded image (xe_section_exports.cpp), the same way.
void RegisterSectionExports();

// hdd[-N]/launch.bin and hdd[-N]/display.bin.
std::filesystem::path LaunchFilePath();
std::filesystem::path DisplayFilePath();

// The guest address of the carried-over display surface (what AvGetSavedDataAddress answers);
// every swap sets it to 0.
void SetSavedDisplay(uint32_t guest_address);
uint32_t SavedDisplay();

// The display-marked flag and the display name read back from display.bin at the boot.
bool DisplayMarked();
const std::string& DisplayName();

// The codeName of the edition image whose file name ends the guest launch path (without regard
// to case, as the whole path or after a backslash or a semicolon), or none.
std::optional<std::string> FindRecompiledImage(const std::string& guest_path);

// "Local\" + window class + "Handover-" + the decimal process id.
std::string HandoverEventName(int64_t pid);

// Called before a relaunch starts the next process (the network library closes its sockets).
// Safe from static initialisers.
using PreRelaunchHook = void (*)();
void AddPreRelaunchHook(PreRelaunchHook hook);

// Hands over to a new process of the program serving `launch_path`: runs the pre-relaunch hooks,
// writes launch.bin from the guest's launch data page, logs "relaunching into %s", starts the
// program with --relaunched, waits for its hand-over and ends this process. Returns (false) only
// when the new process could not be started.
bool Relaunch(const std::string& launch_path, uint32_t launch_page);

// The parsed contents of display.bin; false with the reason for a file that is not one.
struct SavedDisplayFile {
    uint32_t common = 0;
    uint32_t format = 0;
    uint32_t size = 0;
    bool marked = false;
    std::string pixels;
    std::string name;
};
bool ParseDisplayFile(const std::string& bytes, SavedDisplayFile& out, std::string& why);

} // namespace kernel
