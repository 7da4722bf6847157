#pragma once

// The display values the launcher hands over: the BRUX_ display variables at start-up and the
// display file it rewrites while the game runs. Each reading is a set of overrides; a watcher
// applies what differs from the values it applied last.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/netplay/link/volume.h"

namespace display {

template <typename T>
struct Given {
    bool given = false;
    T value{};
    void set(T v) {
        given = true;
        value = v;
    }
    // Given here and not the same as in `last`.
    bool newer(const Given& last) const { return given && (!last.given || last.value != value); }
};

struct Resolution {
    uint32_t width = 0; // 0 x 0: the desktop's
    uint32_t height = 0;
    bool operator==(const Resolution&) const = default;
};

struct Overrides {
    Given<int32_t> mode; // 0 fullscreen, 1 borderless, 2 windowed
    Given<Resolution> resolution;
    Given<bool> vsync;
    Given<bool> adaptive_sync;
    Given<bool> stretch_4x3;
    Given<bool> frame_data;
    Given<int32_t> brightness;
    Given<int32_t> volumes[volume::CATEGORIES];
};

inline constexpr int32_t WINDOWED = 2;
inline constexpr size_t FILE_MAX_BYTES = 1023;

// A number the way the C library reads one: leading digits, 0 without any; kept in 32 bits.
int32_t Number(std::string_view value);

// One key and value; unknown keys are ignored, refused values logged and left not given.
void ParseSettings(Overrides& overrides, std::string_view key, std::string_view value);
// The lines of a display file ("key=value", trailing blanks and carriage returns removed).
Overrides ParseDisplayFile(const char* bytes, size_t size);

// The windowed fit on explicit sizes: 0 takes the desktop's; a size larger than a room of at least
// 320 x 240 is scaled down into it, keeping its shape, and not below 320 x 240.
std::pair<uint32_t, uint32_t> FitWindowedTo(uint32_t width, uint32_t height,
                                            std::pair<uint32_t, uint32_t> desktop, bool room_known,
                                            uint32_t room_width, uint32_t room_height);
// The same on the usable bounds of the display that holds the main window (or the primary one).
std::pair<uint32_t, uint32_t> FitWindowed(uint32_t width, uint32_t height);

// Writes into the settings record what this reading gives anew against `last` and makes every
// value it gives the last applied one.
void ApplyReading(const Overrides& reading, Overrides& last);

// The watcher's state: the file, its last seen write time and the values applied last.
struct Watch {
    std::filesystem::path path;
    std::filesystem::file_time_type seen{};
    Overrides last;
};
// One look at the file: reads and applies it when its write time changed; true when it did.
bool WatchPass(Watch& watch);
// The watcher thread's body: a pass every 500 ms, forever.
void WatchFileThread(std::filesystem::path path, Overrides startup);

} // namespace display
