/*
 * Find resolves a Windows font name to an existing file, trying the override folder under the name
 * itself and then the STAND_INS table in the system folder. The one-argument form picks the places
 * first: the installed ones if set, else the defaults. g_lock guards only g_installed.
 */
#include "host/fonts/fonts.h"

#include <mutex>
#include <optional>
#include <system_error>

namespace host::fonts {

namespace {

struct StandIn {
    std::string_view windows;
    std::string_view file;
};

// Windows font files and the packaged fonts that stand in for them (fonts-open-sans).
constexpr StandIn STAND_INS[] = {
    {"seguibli.ttf", "OpenSans-ExtraBoldItalic.ttf"},
    {"segoeuiz.ttf", "OpenSans-BoldItalic.ttf"},
    {"segoeuib.ttf", "OpenSans-Bold.ttf"},
    {"segoeui.ttf", "OpenSans-Regular.ttf"},
};

std::mutex g_lock;
std::optional<Places> g_installed;

bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

Places DefaultPlaces() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read the override folder stays empty, and Find then skips it.
    return {error ? std::filesystem::path() : program.parent_path() / "fonts",
            "/usr/share/fonts/truetype/open-sans"};
}

std::filesystem::path Find(std::string_view windows_name) {
    std::optional<Places> places;
    {
        std::lock_guard guard(g_lock);
        // Copied out so that the file checks run without the lock.
        places = g_installed;
    }
    return Find(windows_name, places ? *places : DefaultPlaces());
}

std::filesystem::path Find(std::string_view windows_name, const Places& places) {
    // A plain file name only: the name must not lead out of the folders.
    const std::filesystem::path name(windows_name);
    // "../a.ttf" fails because its filename() is "a.ttf".
    if (name.empty() || name != name.filename() || name == "." || name == "..") {
        return {};
    }
    if (!places.overrideFolder.empty() && isFile(places.overrideFolder / name)) {
        return places.overrideFolder / name;
    }
    for (const StandIn& stand_in : STAND_INS) {
        // The match is exact and case-sensitive: "SegoeUI.ttf" finds no row.
        if (stand_in.windows == windows_name && isFile(places.systemFolder / stand_in.file)) {
            return places.systemFolder / stand_in.file;
        }
    }
    return {};
}

void InstallPlaces(const Places& places) {
    std::lock_guard guard(g_lock);
    g_installed = places;
}

void RemovePlaces() {
    std::lock_guard guard(g_lock);
    g_installed.reset();
}

} // namespace host::fonts
