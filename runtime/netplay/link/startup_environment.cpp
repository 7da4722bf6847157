// The launcher's start-up variables: the log redirect, the volumes, the display values and the
// display-file watcher.

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "runtime/netplay/link/display_file.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/volume.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"

namespace launcher_link {

namespace {

// The BRUX_LOG value names the log: its stem in its folder, with ".log".
void redirectLog() {
    const char* value = launcherValue("LOG");
    // An unset or empty variable leaves the log as it is.
    if (!value || !*value) {
        return;
    }
    const std::filesystem::path path = value;
    // A bare file name has no parent folder, so the working directory stands in: "logs/a.txt"
    // gives the folder "logs" and the stem "a", while "a.txt" gives "." and "a".
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    openLog(folder, path.stem().string(), commandLine().relaunched);
}

// Volumes are left out on purpose of this test: ReadEnvironment applies them as it reads them, and
// they have no field in the settings record written after it.
bool anyDisplayValue(const display::Overrides& overrides) {
    return overrides.mode.given || overrides.resolution.given || overrides.vsync.given ||
           overrides.adaptive_sync.given || overrides.stretch_4x3.given ||
           overrides.frame_data.given || overrides.brightness.given;
}

} // namespace

void ReadEnvironment() {
    redirectLog();
    display::Overrides overrides;
    for (uint32_t index = 0; index < volume::CATEGORIES; ++index) {
        std::string name = "VOLUME_";
        for (const char* c = volume::CategoryName(index); *c; ++c) {
            // The variable is the upper-case category name, so "music" is read from VOLUME_MUSIC.
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values.
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
        if (const char* value = launcherValue(name.c_str())) {
            const int32_t percent = display::Number(value);
            // The percent takes effect at once through Set and is also kept in the overrides,
            // which the display-file thread receives.
            overrides.volumes[index].set(percent);
            volume::Set(index, percent);
        }
    }
    // Each variable is paired with the key that ParseSettings knows it by, so the variables go
    // through the same parser by key.
    static constexpr std::pair<const char*, const char*> DISPLAY_VARIABLES[] = {
        {"DISPLAY", "mode"},
        {"RESOLUTION", "resolution"},
        {"VSYNC", "vsync"},
        {"ADAPTIVE_SYNC", "adaptive_sync"},
        {"STRETCH_4X3", "stretch_4x3"},
        {"BRIGHTNESS", "brightness"},
    };
    for (const auto& [variable, key] : DISPLAY_VARIABLES) {
        if (const char* value = launcherValue(variable)) {
            display::ParseSettings(overrides, key, value);
        }
    }
    if (!anyDisplayValue(overrides)) {
        return;
    }
    Settings& record = settings();
    int32_t mode = 0;
    display::Resolution size;
    {
        // Mode and size are copied out under the lock, with the record filling in for what was not
        // given: a resolution alone keeps the recorded mode. The lock is released before
        // FitWindowed runs and taken again for the write.
        std::lock_guard guard(overlayMutex());
        mode = overrides.mode.given ? overrides.mode.value : record.display_mode;
        size = overrides.resolution.given ? overrides.resolution.value
                                          : display::Resolution{record.width, record.height};
    }
    // Only a windowed size is fitted; in other modes the size is stored as it was given or
    // recorded.
    if (mode == display::WINDOWED) {
        std::tie(size.width, size.height) = display::FitWindowed(size.width, size.height);
    }
    {
        std::lock_guard guard(overlayMutex());
        record.display_mode = mode;
        record.width = size.width;
        record.height = size.height;
        if (overrides.vsync.given) {
            record.vsync = overrides.vsync.value;
        }
        if (overrides.adaptive_sync.given) {
            record.adaptive_sync = overrides.adaptive_sync.value;
        }
        if (overrides.stretch_4x3.given) {
            record.stretch_4x3 = overrides.stretch_4x3.value;
        }
        if (overrides.brightness.given) {
            record.brightness = overrides.brightness.value;
        }
    }
    if (const char* value = launcherValue("FRAMEDATA")) {
        overrides.frame_data.set(display::Number(value) != 0);
    }
    const char* file = launcherValue("DISPLAY_FILE");
    if (file && *file) {
        // std::thread copies its arguments, so the watcher owns its path and overrides after this
        // function has returned. It is detached: nobody joins it.
        std::thread(display::WatchFileThread, std::filesystem::path(file), overrides).detach();
    }
}

} // namespace launcher_link
