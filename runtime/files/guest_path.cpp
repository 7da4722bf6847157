/*
 * Turns guest paths into a device number and a list of components, and keeps the links and host
 * folders this needs. ResolveGuestPath normalises the path, replaces link prefixes until a device
 * name leads it, then splits the rest and applies "." and "..". The link functions and the folder
 * setters and getters share one Namespace, and each takes its lock for itself; the lock is not
 * recursive, so none of them may be called with it held.
 */
#include "runtime/files/guest_path.h"

#include <map>
#include <mutex>

#include "runtime/files/disc_image.h"
#include "runtime/shell/log.h"

namespace files {
namespace {

constexpr std::string_view CDROM = "\\DEVICE\\CDROM0";
constexpr std::string_view PARTITION = "\\DEVICE\\HARDDISK0\\PARTITION";
constexpr const char* PARTITION_FOLDERS[PARTITION_COUNT] = {"E", "C", "X", "Y", "Z"};

// Link names are stored normalised and in upper case, because lookups compare them byte by byte
// with an upper-cased path.
struct Namespace {
    std::mutex lock;
    std::map<std::string, std::string> links; // upper-case name -> target as given
    std::filesystem::path game_folder;
    std::filesystem::path hdd_folder;
};

// Built once, on first use, and never freed, so it stays valid while other static objects are
// destroyed at exit.
Namespace& names() {
    static Namespace* space = [] {
        auto* made = new Namespace;
        made->links["\\??\\D:"] = "\\Device\\CdRom0";
        return made;
    }();
    return *space;
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Backslashes only, one between components, no trailing one; "X:..." gets the "\??\" prefix.
std::string normalise(std::string_view path) {
    std::string text;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        text = "\\??\\";
    }
    for (const char c : path) {
        const char next = isSeparator(c) ? '\\' : c;
        if (next == '\\' && !text.empty() && text.back() == '\\') {
            continue;
        }
        text += next;
    }
    if (text.size() > 1 && text.back() == '\\') {
        text.pop_back();
    }
    return text;
}

bool startsWithComponent(const std::string& upper, const std::string& prefix) {
    return upper.compare(0, prefix.size(), prefix) == 0 &&
           (upper.size() == prefix.size() || upper[prefix.size()] == '\\');
}

// The device a path starts with and its length, or false.
bool deviceOf(const std::string& upper, uint32_t& partition, size_t& length) {
    if (startsWithComponent(upper, std::string(CDROM))) {
        partition = CDROM_DEVICE;
        length = CDROM.size();
        return true;
    }
    if (upper.compare(0, PARTITION.size(), PARTITION) == 0 && upper.size() > PARTITION.size()) {
        const char digit = upper[PARTITION.size()];
        const size_t end = PARTITION.size() + 1;
        // Exactly one digit from 1 to 5 counts; "PARTITION12" fails because a "2" stands where the
        // path must end or a backslash follow.
        if (digit >= '1' && digit < '1' + static_cast<char>(PARTITION_COUNT) &&
            (upper.size() == end || upper[end] == '\\')) {
            partition = static_cast<uint32_t>(digit - '0');
            length = end;
            return true;
        }
    }
    return false;
}

} // namespace

bool ResolveGuestPath(std::string_view path, ResolvedPath& out, std::string* why) {
    std::string text = normalise(path);
    uint32_t partition = 0;
    size_t device_length = 0;
    Namespace& space = names();
    for (uint32_t step = 0;; ++step) {
        // Lengths measured in `upper` are used to cut `text`, so upper-casing must keep every
        // byte's position.
        const std::string upper = UpperAscii(text);
        if (deviceOf(upper, partition, device_length)) {
            break;
        }
        // Tested after the device check, so the result of the sixteenth replacement still counts.
        // This also ends links that point at each other.
        if (step == MAX_LINK_STEPS) {
            if (why) {
                *why = "links nest too deep";
            }
            return false;
        }
        // `best` points into the map, so the lock is held until `text` has been rebuilt from it.
        std::lock_guard guard(space.lock);
        const std::pair<const std::string, std::string>* best = nullptr;
        for (const auto& link : space.links) {
            if ((!best || link.first.size() > best->first.size()) &&
                startsWithComponent(upper, link.first)) {
                best = &link;
            }
        }
        if (!best) {
            if (why) {
                *why = "no device or link";
            }
            return false;
        }
        text = normalise(best->second + text.substr(best->first.size()));
    }
    // From here on a failure leaves `out` partly filled; callers must not use it after false.
    out = ResolvedPath{};
    out.partition = partition;
    // Skips the backslash after the device. For "\Device\CdRom0\A" the device length is 14, so the
    // first component starts at 15; a bare device name yields no components.
    size_t start = device_length + 1;
    while (start < text.size() + 1 && device_length < text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part.find('\0') != std::string::npos) {
            if (why) {
                *why = "a name holds a NUL byte";
            }
            return false;
        }
        // Links are already replaced here, so ".." goes up in the link's target and cannot climb
        // above the device.
        if (part == "..") {
            if (out.parts.empty()) {
                if (why) {
                    *why = "the path leaves its device";
                }
                return false;
            }
            out.parts.pop_back();
            continue;
        }
        out.parts.push_back(part);
    }
    // Rebuilt from the surviving components, so different spellings of one path give the same
    // `guest` text.
    out.guest = partition == CDROM_DEVICE ? std::string(CDROM)
                                          : std::string(PARTITION) + std::to_string(partition);
    for (const std::string& part : out.parts) {
        out.guest += '\\';
        out.guest += UpperAscii(part);
    }
    return true;
}

// The target is not checked: it may be another link, or one created later, since it is followed
// only when a path is resolved.
void CreateLink(std::string_view link, std::string_view target) {
    const std::string name = UpperAscii(normalise(link));
    const std::string goal = normalise(target);
    {
        Namespace& space = names();
        std::lock_guard guard(space.lock);
        space.links[name] = goal;
    }
    logMessage(4, "files: link %s -> %s", name.c_str(), goal.c_str());
}

bool DeleteLink(std::string_view link) {
    Namespace& space = names();
    std::lock_guard guard(space.lock);
    return space.links.erase(UpperAscii(normalise(link))) > 0;
}

void ResetLinks() {
    Namespace& space = names();
    std::lock_guard guard(space.lock);
    // Clearing and restoring happen under one lock, so no lookup sees the table without the D:
    // link.
    space.links.clear();
    space.links["\\??\\D:"] = "\\Device\\CdRom0";
}

void SetGameFolder(const std::filesystem::path& folder) {
    Namespace& space = names();
    std::lock_guard guard(space.lock);
    space.game_folder = folder;
}

void SetHardDiskFolder(const std::filesystem::path& folder) {
    Namespace& space = names();
    std::lock_guard guard(space.lock);
    space.hdd_folder = folder;
}

// Returns a copy, since a reference would be read outside the lock.
std::filesystem::path GameFolder() {
    Namespace& space = names();
    std::lock_guard guard(space.lock);
    return space.game_folder;
}

std::filesystem::path HardDiskFolder() {
    Namespace& space = names();
    std::lock_guard guard(space.lock);
    return space.hdd_folder;
}

std::filesystem::path DeviceFolder(uint32_t partition) {
    if (partition == CDROM_DEVICE) {
        return GameFolder();
    }
    if (partition > PARTITION_COUNT) {
        return {};
    }
    // Partition 0 has returned above, so the index cannot wrap; partition 4 gives index 3, "Y".
    return HardDiskFolder() / PARTITION_FOLDERS[partition - 1];
}

} // namespace files
