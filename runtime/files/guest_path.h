#pragma once

// The guest's file namespace. Guest paths are byte strings with backslash separators, compared
// without regard to case. A drive letter "X:" becomes "\??\X:"; symbolic links are replaced by the
// longest link name that matches whole components, again until the path names a device:
// \Device\CdRom0 (the mounted disc image or the game folder) or \Device\Harddisk0\Partition1 to
// Partition5 (the hard-disk folder's E, C, X, Y and Z). "." is dropped and ".." goes up within the
// device; a path that would leave its device is refused. Links live under the file system's lock.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace files {

inline constexpr uint32_t CDROM_DEVICE = 0; // partition number of the disc device
inline constexpr uint32_t PARTITION_COUNT = 5;
inline constexpr uint32_t MAX_LINK_STEPS = 16;

struct ResolvedPath {
    uint32_t partition = CDROM_DEVICE; // 0 the disc, 1 to 5 a hard-disk partition
    std::string guest;                 // the resolved path in upper case, e.g. "\DEVICE\CDROM0\A"
    std::vector<std::string> parts;    // the components below the device, in the case given
};

// False with the reason when the path names no device or leaves its device.
bool ResolveGuestPath(std::string_view path, ResolvedPath& out, std::string* why = nullptr);

// Adds or replaces a link ("\??\Z:" -> "\Device\Harddisk0\Partition5") and logs
// "files: link %s -> %s".
void CreateLink(std::string_view link, std::string_view target);
// Removes a link; false when there is none of that name.
bool DeleteLink(std::string_view link);
// Every link back to the boot's set: "\??\D:" -> "\Device\CdRom0" only (tests, boot).
void ResetLinks();

// The host folders behind the devices: the game folder for the disc device when no image is
// mounted, and the hard-disk folder whose E, C, X, Y, Z serve partitions 1 to 5.
void SetGameFolder(const std::filesystem::path& folder);
void SetHardDiskFolder(const std::filesystem::path& folder);
std::filesystem::path GameFolder();
std::filesystem::path HardDiskFolder();
// The host folder of a device: the game folder for 0, hdd/E..Z for 1 to 5.
std::filesystem::path DeviceFolder(uint32_t partition);

} // namespace files
