// The runtime's reader of controls.toml, as a port read meets a changed file: TOML, then the
// key names, buttons and player-two choice on top of the defaults.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "runtime/devices/input/controls_file.h"
#include "runtime/devices/input/input_lock.h"
#include "tests/fuzz/temp_file.h"

namespace {

uint64_t g_now_ns = 0;

// Every reading is a second later, so each input is checked.
uint64_t nextSecond() {
    g_now_ns += 1'000'000'000;
    return g_now_ns;
}

const std::string& controlsPath() {
    static const std::string path = fuzz::ScratchPath("controls.toml");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XBE_CONTROLS", controlsPath().c_str(), 1);
    input::SetControlsClock(nextSecond);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz::WriteScratch(controlsPath(), data, size)) {
        return -1;
    }
    // A write time of its own, so the reader sees a change every time.
    static int generation = 0;
    std::error_code error;
    std::filesystem::last_write_time(
        controlsPath(),
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++generation), error);
    const std::lock_guard lock(input::InputLock());
    input::LoadControls();
    return 0;
}
