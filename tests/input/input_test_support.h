#pragma once

// Shared pieces of the controller tests: a private folder, a controls file with chosen write
// times, a hand-driven clock for the once-a-second check, and the log lines of a step.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/devices/input/controls_file.h"

namespace input_test {

inline uint64_t g_now_ns = 0;

inline uint64_t FakeNow() {
    return g_now_ns;
}

inline void AdvanceSeconds(double seconds) {
    g_now_ns += static_cast<uint64_t>(seconds * 1e9);
}

// A folder of its own per test process, removed at the end.
class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/brux-input-XXXXXX";
        m_path = mkdtemp(name);
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes the file and gives it a write time of its own, so every write is seen as a change.
inline void WriteControls(const std::filesystem::path& path, const std::string& text) {
    static int generation = 0;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
    }
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() +
                                               std::chrono::seconds(++generation));
}

// Points the reader at `path` with the hand-driven clock; before the first port read.
inline void UseControlsFile(const std::filesystem::path& path) {
    setenv("XBE_CONTROLS", path.c_str(), 1);
    g_now_ns = 1'000'000'000;
    input::SetControlsClock(FakeNow);
}

// SDL's millisecond tick must move for a new device poll.
inline void NextTick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Joins texts (GCC 12 warns wrongly on literal + std::string).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

// The log lines written while `step` runs.
template <typename Step>
std::string LogOf(Step step) {
    testing::internal::CaptureStderr();
    step();
    return testing::internal::GetCapturedStderr();
}

} // namespace input_test
