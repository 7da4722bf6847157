// The runtime's settings.toml: every field and the edition's extra settings read from it, then
// the figures computed from what was read, then the file written back and read again.
#include <cstdint>
#include <string>

#include "runtime/shell/display_size.h"
#include "runtime/shell/settings.h"
#include "tests/fuzz/temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchPath("settings.toml");
    if (!fuzz::WriteScratch(path, data, size)) {
        return -1;
    }
    settings() = Settings{};
    loadSettings(path);
    const Settings& read = settings();
    (void)isWideDisplayFor(1, read.stretch_4x3, read.width, read.height);
    (void)renderScaleFor(read.render_percent, read.height, 480);
    if (saveSettings(path)) {
        loadSettings(path);
    }
    return 0;
}
