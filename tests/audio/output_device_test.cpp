// The output thread against SDL's drivers, one scenario per process: no device, muted, and the
// master volume as the disk driver records what was played.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runtime/devices/audio/audio_output.h"
#include "runtime/shell/log.h"

namespace {

namespace fs = std::filesystem;

// The scenario's folder, removed when the test ends however it ends, and also when the test is
// stopped with SIGTERM (a time-out): the disk driver fills it for as long as the process runs.
class ScenarioFolder {
public:
    explicit ScenarioFolder(const char* name) {
        m_path = fs::temp_directory_path() /
                 (std::string(name) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(m_path);
        std::snprintf(g_folder, sizeof g_folder, "%s", m_path.c_str());
        std::snprintf(g_disk, sizeof g_disk, "%s", (m_path / "disk.raw").c_str());
        std::snprintf(g_log, sizeof g_log, "%s", (m_path / "audio.log").c_str());
        std::signal(SIGTERM, OnTerminate);
    }
    ~ScenarioFolder() {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    ScenarioFolder(const ScenarioFolder&) = delete;
    ScenarioFolder& operator=(const ScenarioFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    // Only the calls a signal handler may make: the folder holds at most the disk file and a log.
    static void OnTerminate(int) {
        unlink(g_disk);
        unlink(g_log);
        rmdir(g_folder);
        _exit(128 + SIGTERM);
    }

    static inline char g_folder[4096] = {};
    static inline char g_disk[4096] = {};
    static inline char g_log[4096] = {};
    fs::path m_path;
};

// At most `limit` bytes from the start of a file another thread may still be writing.
std::string ReadPrefix(const fs::path& path, size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(limit, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

std::string ReadText(const fs::path& path) {
    return ReadPrefix(path, 1u << 20);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(AudioDeviceTest, WithoutADeviceTheThreadLogsOnceAndEnds) {
    const ScenarioFolder folder("audio-nodevice");
    ASSERT_TRUE(openLog(folder.path(), "audio", false));
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1); // no device, whatever the machine has
    std::atomic<int> rendered{0};
    audio::StartOutput([&](float*, uint32_t) { rendered.fetch_add(1); });
    const std::string line = "audio: XAudio2 unavailable (";
    std::string log;
    for (int k = 0; k < 500 && log.find(line) == std::string::npos; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = ReadText(logPath());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = ReadText(logPath());
    EXPECT_EQ(Count(log, line), 1u) << log;
    EXPECT_NE(log.find("), no sound"), std::string::npos);
    EXPECT_EQ(rendered.load(), 0);
}

// Plays a constant 0.25 on both channels and returns what the disk driver recorded after it
// became steady.
std::vector<float> PlayConstant(const ScenarioFolder& folder) {
    const fs::path disk = folder.path() / "disk.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "0", 1);
    audio::StartOutput(
        [](float* samples, uint32_t frames) { std::fill(samples, samples + 2 * frames, 0.25f); });
    std::vector<float> recorded;
    for (int k = 0; k < 500; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Once a second is there, what has been written so far, up to a bound: the unpaced
        // driver may write faster than a whole-file read could ever catch up with.
        const size_t second = 4 * 2 * 48000;
        if (ReadPrefix(disk, second).size() == second) {
            const std::string bytes = ReadPrefix(disk, 32 * second);
            recorded.resize(bytes.size() / 4);
            std::memcpy(recorded.data(), bytes.data(), recorded.size() * 4);
            break;
        }
    }
    if (recorded.size() > 2 * 9600) {
        recorded.erase(recorded.begin(), recorded.begin() + 2 * 9600); // past the first blocks
    }
    return recorded;
}

TEST(AudioDeviceTest, MutedOutputStaysSilentWhateverTheVolume) {
    const ScenarioFolder folder("audio-muted");
    ::setenv("XBE_AUDIO_MUTE", "yes", 1);
    audio::SetMasterVolume(2.0f);
    const std::vector<float> recorded = PlayConstant(folder);
    ASSERT_FALSE(recorded.empty());
    for (float value : recorded) {
        ASSERT_EQ(value, 0.0f);
    }
}

TEST(AudioDeviceTest, MasterVolumeScalesWhatIsPlayed) {
    const ScenarioFolder folder("audio-volume");
    ::setenv("XBE_AUDIO_MUTE", "0", 1); // starts with "0": not muted
    audio::SetMasterVolume(0.5f);
    const std::vector<float> recorded = PlayConstant(folder);
    ASSERT_FALSE(recorded.empty());
    size_t heard = 0;
    for (float value : recorded) {
        if (value != 0.0f) {
            EXPECT_NEAR(value, 0.125f, 1e-6);
            ++heard;
        }
    }
    // The unpaced disk driver records silence where the output thread was late (a loaded
    // machine): ask for one whole 10 ms block, not for a share of the recording.
    EXPECT_GE(heard, 960u);
}

TEST(AudioOutputRulesTest, DumpPathMuteAndVolumeRules) {
    EXPECT_EQ(audio::DumpPath("out-{pid}.wav", 4242), "out-4242.wav");
    EXPECT_EQ(audio::DumpPath("{pid}-{pid}.wav", 7), "7-{pid}.wav");
    EXPECT_EQ(audio::DumpPath("{pid}", 7), "7");
    EXPECT_EQ(audio::DumpPath("{pid", 7), "{pid");
    EXPECT_EQ(audio::DumpPath("a{pi", 7), "a{pi");
    EXPECT_FALSE(audio::MuteRequested(nullptr));
    EXPECT_FALSE(audio::MuteRequested(""));
    EXPECT_FALSE(audio::MuteRequested("0"));
    EXPECT_FALSE(audio::MuteRequested("0yes"));
    EXPECT_TRUE(audio::MuteRequested("1"));
    EXPECT_TRUE(audio::MuteRequested("yes"));
    audio::SetMasterVolume(-1.0f);
    EXPECT_EQ(audio::MasterVolume(), 0.0f);
    audio::SetMasterVolume(7.0f);
    EXPECT_EQ(audio::MasterVolume(), 4.0f);
    audio::SetMasterVolume(1.5f);
    EXPECT_EQ(audio::MasterVolume(), 1.5f);
}

} // namespace
