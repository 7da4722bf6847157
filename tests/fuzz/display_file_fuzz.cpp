// The launcher's display file: parsed and applied to the settings and volumes, which must stay in
// their ranges.

#include <cstdint>
#include <cstdlib>

#include "runtime/netplay/link/display_file.h"
#include "runtime/netplay/link/volume.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser silences the log once per process, before the first input is parsed.
    static const bool quiet = (setLogSink([](int, std::string_view) {}), true);
    (void)quiet;
    const display::Overrides reading =
        display::ParseDisplayFile(reinterpret_cast<const char*>(data), size);
    // A value is held to its range only when the file gave one; an absent setting is not checked.
    if (reading.brightness.given &&
        (reading.brightness.value < 50 || reading.brightness.value > 200)) {
        std::abort();
    }
    // A width of 0 is let through whatever the height; other sizes must lie between 320 x 240 and
    // 16384 x 16384.
    if (reading.resolution.given && reading.resolution.value.width != 0 &&
        (reading.resolution.value.width < 320 || reading.resolution.value.height < 240 ||
         reading.resolution.value.width > 16384 || reading.resolution.value.height > 16384)) {
        std::abort();
    }
    display::Overrides last;
    display::ApplyReading(reading, last);
    // After applying, every category is checked, whether or not this input named it.
    for (uint32_t index = 0; index < volume::CATEGORIES; ++index) {
        if (volume::Get(index) < 0 || volume::Get(index) > 150) {
            std::abort();
        }
    }
    if (settings().display_mode < 0 || settings().display_mode > 2) {
        std::abort();
    }
    return 0;
}
