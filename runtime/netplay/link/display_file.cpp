/*
 * Reads launcher display values into Overrides and carries the changed ones into the settings
 * record, the volumes and the frame data display. WatchFileThread repeats WatchPass, which parses
 * the file when its write time moves and hands the reading to ApplyReading. Changes are judged
 * against the values last applied, not against the settings record, so a setting changed elsewhere
 * stays until the launcher gives a different value. Access to the record is guarded by
 * overlayMutex, held only for the short reads and writes.
 */
#include "runtime/netplay/link/display_file.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/window/window.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/window.h"
#include "runtime/training/training_features.h"

namespace display {

namespace {

constexpr auto WATCH_PERIOD = std::chrono::milliseconds(500);

// Digits only, at most 9 of them (more are out of every range anyway).
bool digits(std::string_view text, uint32_t& value) {
    // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

bool parseResolution(std::string_view value, Resolution& resolution) {
    if (value == "desktop") {
        // 0 x 0 stands for the desktop's size and is resolved only when a window is fitted.
        resolution = {};
        return true;
    }
    const size_t x = value.find_first_of("xX");
    if (x == std::string_view::npos) {
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    // Both parts must be digits throughout, so "1920x1080x2" or a blank beside the x is refused,
    // as is any size outside 320 x 240 to 16384 x 16384.
    if (!digits(value.substr(0, x), width) || !digits(value.substr(x + 1), height) || width < 320 ||
        width > 16384 || height < 240 || height > 16384) {
        return false;
    }
    resolution = {width, height};
    return true;
}

const char* onOff(bool on) {
    return on ? "on" : "off";
}

const char* modeName(int32_t mode) {
    return mode == 0 ? "fullscreen" : mode == WINDOWED ? "windowed" : "borderless";
}

} // namespace

int32_t Number(std::string_view value) {
    // strtoll needs a terminating NUL, which a view into the file's bytes does not have.
    const std::string text(value);
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(parsed, INT_MIN, INT_MAX));
}

// A key that comes again replaces the earlier value, but a refused mode or resolution leaves an
// earlier good one in place. The switches go through Number, so "2" is on while "true" reads as 0
// and is off.
void ParseSettings(Overrides& overrides, std::string_view key, std::string_view value) {
    const std::string shown(value);
    if (key == "mode") {
        if (value == "fullscreen") {
            overrides.mode.set(0);
        } else if (value == "borderless") {
            overrides.mode.set(1);
        } else if (value == "windowed") {
            overrides.mode.set(WINDOWED);
        } else {
            logMessage(4, "display: %s is no display mode", shown.c_str());
        }
    } else if (key == "resolution") {
        Resolution resolution;
        if (parseResolution(value, resolution)) {
            overrides.resolution.set(resolution);
        } else {
            logMessage(4, "display: %s is no resolution", shown.c_str());
        }
    } else if (key == "vsync") {
        overrides.vsync.set(Number(value) != 0);
    } else if (key == "adaptive_sync") {
        overrides.adaptive_sync.set(Number(value) != 0);
    } else if (key == "stretch_4x3") {
        overrides.stretch_4x3.set(Number(value) != 0);
    } else if (key == "frame_data") {
        overrides.frame_data.set(Number(value) != 0);
    } else if (key == "brightness") {
        // Text without a number reads as 0 and so becomes 50, the lower limit.
        overrides.brightness.set(std::clamp(Number(value), 50, 200));
    } else if (key.substr(0, 7) == "volume_") {
        for (uint32_t index = 0; index < volume::CATEGORIES; ++index) {
            if (key.substr(7) == volume::CategoryName(index)) {
                overrides.volumes[index].set(Number(value));
            }
        }
    }
}

Overrides ParseDisplayFile(const char* bytes, size_t size) {
    Overrides overrides;
    const std::string_view text(bytes, std::min(size, FILE_MAX_BYTES));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        // Only the end is trimmed: a blank before the key stays part of it, and the key is then
        // not recognised.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        const size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            ParseSettings(overrides, line.substr(0, equals), line.substr(equals + 1));
        }
        // After a last line without a line feed this passes the end of the text, which ends the
        // loop.
        at = end + 1;
    }
    return overrides;
}

std::pair<uint32_t, uint32_t> FitWindowedTo(uint32_t width, uint32_t height,
                                            std::pair<uint32_t, uint32_t> desktop, bool room_known,
                                            uint32_t room_width, uint32_t room_height) {
    if (width == 0 || height == 0) {
        std::tie(width, height) = desktop;
    }
    // The size stays as it is when the room is unknown or too small to be usable, or when it
    // already fits. The zero checks cover a desktop size that is itself 0 and would be divided by
    // below.
    if (!room_known || room_width < 320 || room_height < 240 ||
        (width <= room_width && height <= room_height) || width == 0 || height == 0) {
        return {width, height};
    }
    // The tighter side decides: 2560 x 1440 in a room of 1280 x 1000 scales by 0.5 to 1280 x 720.
    const double scale = std::min(static_cast<double>(room_width) / width,
                                  static_cast<double>(room_height) / height);
    width = static_cast<uint32_t>(width * scale);
    height = static_cast<uint32_t>(height * scale);
    // The minimum wins over the shape: 2560 x 400 in a room of 640 x 480 scales to 640 x 100 and
    // ends as 640 x 240. It still fits, since the room is at least 320 x 240 here.
    return {std::max<uint32_t>(width, 320), std::max<uint32_t>(height, 240)};
}

std::pair<uint32_t, uint32_t> FitWindowed(uint32_t width, uint32_t height) {
    uint32_t room_width = 0;
    uint32_t room_height = 0;
    const bool known = host::window::UsableDesktopSize(mainWindow(), room_width, room_height);
    return FitWindowedTo(width, height, desktopResolution(), known, room_width, room_height);
}

// Compares everything with `last` before updating it at the end, because the mode and resolution
// step still needs the earlier values. A value that is absent or unchanged leaves its setting
// alone.
void ApplyReading(const Overrides& reading, Overrides& last) {
    Settings& record = settings();
    if (reading.vsync.newer(last.vsync)) {
        {
            std::lock_guard guard(overlayMutex());
            record.vsync = reading.vsync.value;
        }
        logMessage(4, "display: vsync %s, from the launcher", onOff(reading.vsync.value));
    }
    if (reading.adaptive_sync.newer(last.adaptive_sync)) {
        {
            std::lock_guard guard(overlayMutex());
            record.adaptive_sync = reading.adaptive_sync.value;
        }
        logMessage(4, "display: G-SYNC or FreeSync %s, from the launcher",
                   onOff(reading.adaptive_sync.value));
    }
    if (reading.brightness.newer(last.brightness)) {
        std::lock_guard guard(overlayMutex());
        record.brightness = reading.brightness.value;
    }
    if (reading.stretch_4x3.newer(last.stretch_4x3)) {
        std::lock_guard guard(overlayMutex());
        record.stretch_4x3 = reading.stretch_4x3.value;
    }
    if (reading.frame_data.newer(last.frame_data)) {
        framedata::SetActive(reading.frame_data.value);
    }
    for (uint32_t index = 0; index < volume::CATEGORIES; ++index) {
        if (reading.volumes[index].newer(last.volumes[index])) {
            volume::Set(index, reading.volumes[index].value);
        }
    }
    const bool new_mode = reading.mode.newer(last.mode);
    const bool new_resolution = reading.resolution.newer(last.resolution);
    // Mode and size are applied together, so a change of one needs the other too. Each comes from
    // this reading, else from the launcher's last value, else from the record: mode=windowed
    // alone, after an earlier 1280x720, opens a window of that size.
    if (new_mode || new_resolution) {
        int32_t mode = 0;
        Resolution size;
        {
            std::lock_guard guard(overlayMutex());
            mode = record.display_mode;
            size = {record.width, record.height};
        }
        if (reading.mode.given) {
            mode = reading.mode.value;
        } else if (last.mode.given) {
            mode = last.mode.value;
        }
        if (reading.resolution.given) {
            size = reading.resolution.value;
        } else if (last.resolution.given) {
            size = last.resolution.value;
        }
        if (mode == WINDOWED) {
            // Only the record gets the fitted size. `last` keeps the size as requested, so the
            // same line in the file does not count as new next time, and a later change to
            // borderless starts from the full request.
            std::tie(size.width, size.height) = FitWindowed(size.width, size.height);
        }
        {
            std::lock_guard guard(overlayMutex());
            record.display_mode = mode;
            record.width = size.width;
            record.height = size.height;
        }
        logMessage(4, "display: %s %ux%u, from the launcher", modeName(mode), size.width,
                   size.height);
        requestReapplyDisplayMode();
    }
    // A value missing from this reading keeps its last applied one, so a key that disappears and
    // returns unchanged is not applied again.
    const auto keep = [](const auto& given, auto& kept) {
        if (given.given) {
            kept = given;
        }
    };
    keep(reading.mode, last.mode);
    keep(reading.resolution, last.resolution);
    keep(reading.vsync, last.vsync);
    keep(reading.adaptive_sync, last.adaptive_sync);
    keep(reading.stretch_4x3, last.stretch_4x3);
    keep(reading.frame_data, last.frame_data);
    keep(reading.brightness, last.brightness);
    for (uint32_t index = 0; index < volume::CATEGORIES; ++index) {
        keep(reading.volumes[index], last.volumes[index]);
    }
}

bool WatchPass(Watch& watch) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(watch.path, error);
    // A missing file leaves `seen` as it was, so the file is picked up once it appears with
    // another write time.
    if (error || time == watch.seen) {
        return false;
    }
    // The time was taken before the file is opened, so a rewrite during the read shows a newer
    // time and is read by the next pass.
    watch.seen = time;
    Overrides reading;
    if (std::FILE* file = std::fopen(watch.path.c_str(), "rb")) {
        char bytes[FILE_MAX_BYTES];
        const size_t size = std::fread(bytes, 1, sizeof bytes, file);
        // Asked before fclose, which ends the stream. After a read error the reading stays empty,
        // so part of a file is not applied.
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (!failed) {
            reading = ParseDisplayFile(bytes, size);
        }
    }
    ApplyReading(reading, watch.last);
    return true;
}

void WatchFileThread(std::filesystem::path path, Overrides startup) {
    // The start-up values count as already applied, so the first pass, made without waiting,
    // changes only what the file gives differently.
    Watch watch{std::move(path), {}, startup};
    for (;;) {
        WatchPass(watch);
        std::this_thread::sleep_for(WATCH_PERIOD);
    }
}

} // namespace display
