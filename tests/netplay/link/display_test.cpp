// The display file and the start-up display values: parsing, the windowed fit, and a watcher
// that applies only what changed.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/devices/audio/audio_output.h"
#include "runtime/netplay/link/display_file.h"
#include "runtime/netplay/link/volume.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"
#include "runtime/training/training_features.h"
#include "tests/files/temp_folder.h"

namespace {

using namespace display;

// Collects the info lines logged while it lives.
struct LogLines {
    // Taken by both the sink and all(), so a line logged on another thread can't change the vector
    // during a read.
    std::mutex lock;
    std::vector<std::string> lines;
    LogLines() {
        // The sink holds a pointer to this object, so the destructor must put an empty sink in its
        // place before the members go.
        setLogSink([this](int level, std::string_view text) {
            // Lines of other levels are dropped here, so an empty all() says nothing about them.
            if (level == 4) {
                std::lock_guard guard(lock);
                lines.emplace_back(text);
            }
        });
    }
    ~LogLines() { setLogSink({}); }
    // Returns a copy. Lines are only appended, so an earlier result is a prefix of a later one and
    // its size marks where newer text begins.
    std::string all() {
        std::lock_guard guard(lock);
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }
};

TEST(DisplayFile, ModesAndResolutionsAreTakenOnlyInTheirForms) {
    LogLines log;
    struct Case {
        const char* key;
        const char* value;
        bool given;
    };
    // The mode's name is case-sensitive, while the x of a resolution may be a capital. The refused
    // sizes include a width of 319, a height of 239 and a width of 20000.
    const Case cases[] = {
        {"mode", "windowed", true},          {"mode", "Windowed", false},
        {"resolution", "1920x1080", true},   {"resolution", "1920X1080", true},
        {"resolution", "desktop", true},     {"resolution", "319x240", false},
        {"resolution", "640x239", false},    {"resolution", "20000x1080", false},
        {"resolution", "1920x", false},      {"resolution", "1920", false},
        {"resolution", "1920x1080p", false}, {"resolution", "-1920x1080", false},
    };
    for (const Case& test : cases) {
        // Fresh for each row, or a flag set by an accepted row would still be set for a refused
        // one.
        Overrides overrides;
        ParseSettings(overrides, test.key, test.value);
        // Rows with a key other than mode are read from the resolution, so a row for a third key
        // needs its own branch here.
        const bool given =
            std::string(test.key) == "mode" ? overrides.mode.given : overrides.resolution.given;
        EXPECT_EQ(given, test.given) << test.key << "=" << test.value;
    }
    const std::string lines = log.all();
    EXPECT_NE(lines.find("display: Windowed is no display mode"), std::string::npos) << lines;
    EXPECT_NE(lines.find("display: 1920x1080p is no resolution"), std::string::npos) << lines;
    Overrides desktop;
    ParseSettings(desktop, "resolution", "desktop");
    // The desktop's size is stored as 0x0, the same pair the windowed fit takes as a request for
    // the desktop's size.
    EXPECT_EQ(desktop.resolution.value, (Resolution{0, 0}));
}

TEST(DisplayFile, NumbersFlagsBrightnessAndVolumes) {
    // Mixes a CRLF ending, trailing spaces, a line without an equals sign, an unknown key and a
    // last line without a newline. The capital in volume_Master makes it another key, so its 50
    // must not replace the 200.
    const std::string text =
        "vsync=0\r\nadaptive_sync=7  \nstretch_4x3=abc\nbrightness=10\nvolume_master=200\n"
        "volume_Master=50\nvolume_music=-5\nno equals here\nunknown=1\nframe_data=1";
    const Overrides file = ParseDisplayFile(text.data(), text.size());
    // Given and value are separate: vsync=0 is given and off, 7 counts as on, and abc is given but
    // off.
    EXPECT_TRUE(file.vsync.given && !file.vsync.value);
    EXPECT_TRUE(file.adaptive_sync.given && file.adaptive_sync.value);
    EXPECT_TRUE(file.stretch_4x3.given && !file.stretch_4x3.value);
    EXPECT_TRUE(file.frame_data.given && file.frame_data.value);
    EXPECT_EQ(file.brightness.value, 50);
    EXPECT_EQ(file.volumes[volume::MASTER].value, 200); // clamped when set, not here
    EXPECT_EQ(file.volumes[1].value, -5);
    EXPECT_FALSE(file.mode.given);
    // Brightness is clamped while parsing, to 50 through 200, and text that is no number ends at
    // 50 as well.
    const std::pair<const char*, int32_t> brightness[] = {
        {"10", 50}, {"500", 200}, {"abc", 50}, {"150", 150}};
    for (const auto& [value, expected] : brightness) {
        Overrides overrides;
        ParseSettings(overrides, "brightness", value);
        EXPECT_EQ(overrides.brightness.value, expected) << value;
    }
}

TEST(DisplayFile, WindowedFitKeepsTheShapeInsideTheRoom) {
    struct Case {
        uint32_t width, height;
        bool room_known;
        uint32_t room_width, room_height;
        uint32_t fitted_width, fitted_height;
    };
    // The smaller of the two ratios scales both sides, and fractions are cut: 3840 * 1040 / 2160
    // is 1848.9, giving 1848. For 16384x240 the width decides, and the height of about 28 is
    // raised to 240.
    const Case cases[] = {
        {1280, 720, true, 1920, 1040, 1280, 720},   // fits
        {3840, 2160, true, 1920, 1040, 1848, 1040}, // scaled by the height
        {0, 0, true, 1920, 1040, 1848, 1040},       // the desktop's, scaled
        {3840, 2160, false, 0, 0, 3840, 2160},      // no monitor information
        {3840, 2160, true, 300, 200, 3840, 2160},   // a room too small is no room
        {16384, 240, true, 1920, 1040, 1920, 240},  // never below 240 high
    };
    for (const Case& test : cases) {
        const auto fitted = FitWindowedTo(test.width, test.height, {3840, 2160}, test.room_known,
                                          test.room_width, test.room_height);
        EXPECT_EQ(fitted, std::make_pair(test.fitted_width, test.fitted_height))
            << test.width << "x" << test.height;
    }
}

TEST(DisplayFile, AnEditChangesSettingsAndVolumesOnceAndAgainOnlyWhenValuesChange) {
    LogLines log;
    FilesTempFolder folder;
    const auto file = folder.path / "display.txt";
    // A reference to the shared settings the watcher writes to, reset so that values left by
    // another test can't satisfy the checks.
    Settings& record = settings();
    record = Settings{};
    Overrides startup;
    ParseSettings(startup, "vsync", "1");
    ParseSettings(startup, "mode", "fullscreen");
    // The start-up values are what the first reading is compared with, so a file that repeats them
    // logs nothing.
    Watch watch{file, {}, startup};
    EXPECT_FALSE(WatchPass(watch)) << "no file yet";

    // The stream is a temporary that closes at the end of its statement, before the write time is
    // set. Rising seconds give each version a later time, however quickly the writes follow one
    // another.
    const auto write = [&](const std::string& text, int seconds) {
        std::ofstream(file, std::ios::binary) << text;
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() +
                                                   std::chrono::seconds(seconds));
    };
    // The values the variables gave change nothing.
    write("vsync=1\nmode=fullscreen\n", 1);
    // True means the file was read, even when no value in it differed.
    ASSERT_TRUE(WatchPass(watch));
    EXPECT_EQ(log.all(), "");
    EXPECT_FALSE(WatchPass(watch)) << "the same write time is not read again";

    write("vsync=0\nadaptive_sync=1\nbrightness=150\nstretch_4x3=0\nframe_data=1\n"
          "volume_master=200\nvolume_music=-5\nmode=borderless\nresolution=1280x720\n",
          2);
    ASSERT_TRUE(WatchPass(watch));
    EXPECT_EQ(record.vsync, 0);
    EXPECT_EQ(record.adaptive_sync, 1);
    EXPECT_EQ(record.brightness, 150);
    EXPECT_EQ(record.stretch_4x3, 0);
    EXPECT_EQ(record.display_mode, 1);
    EXPECT_EQ(record.width, 1280u);
    EXPECT_EQ(record.height, 720u);
    EXPECT_TRUE(framedata::IsActive());
    // The parsed 200 becomes 150 when set, and the audio output gets it as a factor of 1.5.
    // Music's -5 becomes 0 in the same way.
    EXPECT_EQ(volume::Get(volume::MASTER), 150);
    EXPECT_FLOAT_EQ(audio::MasterVolume(), 1.5f);
    EXPECT_EQ(volume::Get(1), 0);
    const std::string lines = log.all();
    for (const char* line :
         {"display: vsync off, from the launcher",
          "display: G-SYNC or FreeSync on, from the launcher", "volume: master 150 %",
          "volume: music 0 %", "display: borderless 1280x720, from the launcher"}) {
        EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
    }

    // Only the resolution changes: applied with the mode applied last.
    write("vsync=0\nresolution=1600x900\n", 3);
    ASSERT_TRUE(WatchPass(watch));
    EXPECT_EQ(record.display_mode, 1);
    EXPECT_EQ(record.width, 1600u);
    EXPECT_NE(log.all().find("display: borderless 1600x900, from the launcher"), std::string::npos);
    // Searching from the old log's length skips the vsync line the previous pass logged.
    EXPECT_EQ(log.all().find("display: vsync off", lines.size()), std::string::npos);

    // Volumes, frame data and settings outlive the test, so they are put back for the tests that
    // run after it in this process.
    volume::Set(volume::MASTER, 100);
    volume::Set(1, 100);
    framedata::SetActive(false);
    record = Settings{};
}

TEST(Volume, CategoriesClampAndLogOnlyChanges) {
    LogLines log;
    EXPECT_STREQ(volume::CategoryName(0), "master");
    EXPECT_STREQ(volume::CategoryName(5), "voices");
    // Index 5 is the last category, and one past it gives an empty name.
    EXPECT_STREQ(volume::CategoryName(6), "");
    volume::Set(4, 100); // already 100
    volume::Set(9, 50);  // no such category
    EXPECT_EQ(log.all(), "");
    volume::Set(4, 151);
    EXPECT_EQ(volume::Get(4), 150);
    volume::Set(4, 100);
    // The whole log is compared: the line carries the clamped 150, not the 151 asked for, and the
    // two calls without effect added none.
    EXPECT_EQ(log.all(), "volume: effects 150 %\nvolume: effects 100 %\n");
}

} // namespace
