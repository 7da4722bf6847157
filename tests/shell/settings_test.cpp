/*
 * Checks how the process-wide settings record is loaded from and saved to a TOML file, and how
 * window size and render scale are worked out from it. Loading works key by key: a usable value
 * replaces the one in the record, an unusable one leaves it and logs a line, and a file that does
 * not parse changes nothing. Saving goes through a ".tmp" file beside the target. An edition can
 * add settings of its own, as named pointers to its variables, and callbacks that see the parsed
 * table. Since record and edition data outlive a test, the fixture saves and restores them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <toml++/toml.h>

#include "runtime/shell/display_size.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"
#include "runtime/training/edition_info.h"
#include "tests/shell/log_capture.h"
#include "tests/shell/temp_folder.h"

namespace {

// Restores the process record and the edition's lists after each test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = settings();
        // The extra settings point at local variables of a test, so the list has to be put back
        // before another test loads a file and writes through dead pointers.
        m_extras = editionInfo().extraSettings;
    }
    void TearDown() override {
        settings() = m_saved;
        editionInfo().extraSettings = m_extras;
        editionInfo().onSettingsLoaded = nullptr;
        editionInfo().onSettingsSaved = nullptr;
    }
    TempFolder m_folder;

private:
    Settings m_saved;
    std::vector<ExtraSetting> m_extras;
};

TEST_F(SettingsTest, MissingFileKeepsTheDefaults) {
    // The file was never created, so the values checked below are those the record already held.
    loadSettings(m_folder.path / "settings.toml");
    EXPECT_EQ(settings().display_mode, 1);
    EXPECT_EQ(settings().width, 0u);
    EXPECT_EQ(settings().vsync, 1);
    EXPECT_EQ(settings().stretch_4x3, 1);
    EXPECT_EQ(settings().brightness, 100);
    EXPECT_EQ(settings().render_percent, 100u);
}

TEST_F(SettingsTest, RoundTripKeepsEveryFieldAndTheExtraSettings) {
    bool flag = true;
    uint32_t number = 77;
    // An extra setting carries a name, a pointer to a flag and a pointer to a number; the null one
    // says which kind it is not.
    editionInfo().extraSettings = {{"edition_flag", &flag, nullptr},
                                   {"edition_number", nullptr, &number}};
    Settings& s = settings();
    s.display_mode = 2;
    s.width = 1600;
    s.height = 900;
    s.render_percent = 150;
    s.fps_cap = 0;
    s.vsync = 0;
    s.adaptive_sync = 1;
    s.stretch_4x3 = 0;
    s.anisotropic_filtering = 16;
    s.brightness = -20;
    s.join_ip = "192.0.2.7";
    const auto file = m_folder.path / "settings.toml";
    ASSERT_TRUE(saveSettings(file));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    // A copy is needed because s refers to the live record, which the next line resets. Without
    // the reset, a load that did nothing would pass.
    const Settings written = s;
    s = Settings{};
    flag = false;
    number = 0;
    loadSettings(file);
    EXPECT_EQ(s.display_mode, written.display_mode);
    EXPECT_EQ(s.width, written.width);
    EXPECT_EQ(s.height, written.height);
    EXPECT_EQ(s.render_percent, written.render_percent);
    EXPECT_EQ(s.fps_cap, written.fps_cap);
    EXPECT_EQ(s.vsync, written.vsync);
    EXPECT_EQ(s.adaptive_sync, written.adaptive_sync);
    EXPECT_EQ(s.stretch_4x3, written.stretch_4x3);
    EXPECT_EQ(s.anisotropic_filtering, written.anisotropic_filtering);
    EXPECT_EQ(s.brightness, written.brightness);
    EXPECT_EQ(s.join_ip, written.join_ip);
    EXPECT_TRUE(flag);
    EXPECT_EQ(number, 77u);
    // Flags are written as booleans, numbers as integers.
    const toml::table table = toml::parse_file(file.string());
    EXPECT_TRUE(table["edition_flag"].is_boolean());
    EXPECT_TRUE(table["edition_number"].is_integer());
}

// One line of TOML and what it leaves behind. With with_flag set, number_after is not used;
// without it, flag_after is not used.
struct ExtraCase {
    const char* toml;
    bool with_flag;
    bool flag_after;
    uint32_t number_after;
};

TEST_F(SettingsTest, ExtraSettingsFollowTheTypeRules) {
    // The flag starts as true and the number as 9, so an unchanged value shows. An integer sets a
    // flag to whether it is nonzero. A number accepts 0 to 4294967295, a boolean as 0 or 1, and a
    // float only when it is whole and in range: 12.0 gives 12, while 12.5 and 5e9 leave 9.
    const ExtraCase cases[] = {
        {"x = true", true, true, 0},
        {"x = 0", true, false, 0},
        {"x = 5", true, true, 0},
        {"x = 'yes'", true, true, 0}, // other types leave the flag as it was (true)
        {"x = 1.0", true, true, 0},
        {"x = 4294967295", false, false, 4294967295u},
        {"x = 4294967296", false, false, 9}, // out of range: unchanged
        {"x = -1", false, false, 9},
        {"x = true", false, false, 1},
        {"x = false", false, false, 0},
        {"x = 12.0", false, false, 12},
        {"x = 12.5", false, false, 9},
        {"x = 5e9", false, false, 9},
        {"x = 'text'", false, false, 9},
        {"x = [1]", false, false, 9},
        {"other = 3", false, false, 9}, // missing key: unchanged
    };
    for (const ExtraCase& c : cases) {
        bool flag = true;
        uint32_t number = 9;
        // The number pointer is set in both kinds of case. When a flag pointer is there too, the
        // flag wins and the number must stay 9.
        editionInfo().extraSettings = {{"x", c.with_flag ? &flag : nullptr, &number}};
        const auto file = m_folder.path / "extra.toml";
        writeText(file, std::string(c.toml) + "\n");
        loadSettings(file);
        if (c.with_flag) {
            EXPECT_EQ(flag, c.flag_after) << c.toml;
            EXPECT_EQ(number, 9u) << c.toml;
        } else {
            EXPECT_EQ(number, c.number_after) << c.toml;
        }
    }
}

TEST_F(SettingsTest, AValueOfTheWrongTypeKeepsTheDefaultWithOneLineNamingTheKey) {
    struct Case {
        const char* toml;
        const char* line; // how the line starts
    };
    const Case cases[] = {
        {"width = 'wide'", "settings: width holds text where a whole number in range belongs"},
        {"vsync = [1]", "settings: vsync holds a list where a whole number"},
        {"brightness = 1.5", "settings: brightness holds a number that is not whole"},
        {"render_percent = -3", "settings: render_percent holds a number out of range"},
        {"join_ip = 7", "settings: join_ip holds a number where text belongs"},
        {"display_mode = { a = 1 }", "settings: display_mode holds a table"},
        {"x = 'on'", "settings: x holds text where a boolean belongs"}, // an extra setting
    };
    bool flag = false;
    for (const Case& c : cases) {
        // Each case starts from fresh defaults, or the height loaded by the case before would hide
        // a load that stopped early.
        settings() = Settings{};
        editionInfo().extraSettings = {{"x", &flag, nullptr}};
        const auto file = m_folder.path / "typed.toml";
        // The valid height after the bad value shows that one bad key does not stop the rest of
        // the file from being applied.
        writeText(file, std::string(c.toml) + "\nheight = 600\n");
        // Made inside the loop, so the count of one line is for this case alone.
        LogCapture capture;
        loadSettings(file);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.toml;
        // Written at the error level: the log keeps no warnings.
        EXPECT_EQ(lines[0].first, 3) << c.toml;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(lines[0].second.rfind(c.line, 0), 0u) << lines[0].second;
        EXPECT_EQ(settings().height, 600u) << c.toml;
        EXPECT_EQ(settings().width, 0u) << c.toml;
        EXPECT_EQ(settings().brightness, 100) << c.toml;
        EXPECT_FALSE(flag) << c.toml;
    }
}

TEST_F(SettingsTest, BrokenFileKeepsDefaultsLogsOnceAndStaysUntouched) {
    const auto file = m_folder.path / "settings.toml";
    // The list is never closed, so the whole file fails to parse. The width before the error is
    // not applied either.
    const std::string broken = "width = 1280\nheight = [1, \n";
    writeText(file, broken);
    // The log must be open before the load, since the one error line is read back from its file.
    ASSERT_TRUE(openLog(m_folder.path, "broken", false));
    settings().width = 0;
    loadSettings(file);
    EXPECT_EQ(settings().width, 0u);
    const auto lines = readLines(m_folder.path / "broken.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("error: settings: "), std::string::npos);
    EXPECT_EQ(readText(file), broken);
}

TEST_F(SettingsTest, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    ASSERT_TRUE(openLog(m_folder.path, "save", false));
    // The temporary cannot be made: the old file stays as it was.
    const auto file = m_folder.path / "settings.toml";
    writeText(file, "width = 1280\n");
    std::filesystem::create_directories(file.string() + ".tmp");
    EXPECT_FALSE(saveSettings(file));
    EXPECT_EQ(readText(file), "width = 1280\n");
    // The temporary cannot replace the target (a folder is in the way): it is removed again.
    const auto blocked = m_folder.path / "blocked" / "settings.toml";
    // The target is a folder that is not empty, so a rename of a file onto it fails.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(saveSettings(blocked));
    EXPECT_FALSE(std::filesystem::exists(blocked.string() + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));

    const auto lines = readLines(m_folder.path / "save.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("error: settings: cannot write " + file.string()), std::string::npos);
    EXPECT_NE(lines[1].find("error: settings: cannot write " + blocked.string()),
              std::string::npos);
}

TEST_F(SettingsTest, CallbacksSeeTheTable) {
    // Static, so that the lambda can use it without a capture.
    static int loaded_value = 0;
    editionInfo().onSettingsLoaded = [](const toml::table& table) {
        loaded_value = table["edition_key"].value_or(0);
    };
    // The key is added to the table before it is written, so the 42 seen by the load callback has
    // gone through the file.
    editionInfo().onSettingsSaved = [](toml::table& table) { table.insert("edition_key", 42); };
    const auto file = m_folder.path / "settings.toml";
    ASSERT_TRUE(saveSettings(file));
    loadSettings(file);
    EXPECT_EQ(loaded_value, 42);
}

TEST(DisplayRules, WideDisplayTable) {
    // Nothing is wide unless at least one of the two options is nonzero; 7 counts like 1. The
    // width must then be at least 1.5 times the height: 1500x1000 is wide, 1499x1000 is not, and
    // 1280x1024 has a ratio of only 1.25.
    struct Case {
        uint8_t wide_screen, stretch;
        uint32_t width, height;
        bool wide;
    } cases[] = {
        {1, 0, 1920, 1080, true},  {1, 0, 1280, 1024, false}, {1, 0, 1024, 768, false},
        {1, 0, 1500, 1000, true},  {0, 0, 1920, 1080, false}, {0, 0, 3840, 1080, false},
        {0, 1, 1920, 1080, true},  {0, 1, 1280, 1024, false}, {0, 7, 2560, 1080, true},
        {1, 1, 1499, 1000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWideDisplayFor(c.wide_screen, c.stretch, c.width, c.height), c.wide)
            << int(c.wide_screen) << " " << int(c.stretch) << " " << c.width << "x" << c.height;
    }
}

TEST(DisplayRules, RenderScaleTable) {
    // The scale is percent / 100 times output height over guest height: 50 % of 1080 / 480 is 0.5
    // * 2.25 = 1.125. A guest height of 0 gives 1.0 at 100 % instead of a division by zero.
    // Results below 0.1 are raised to it, as with 1 % of 480 / 480, which would be 0.01.
    struct Case {
        uint32_t percent, output_height, guest_height;
        float scale;
    } cases[] = {
        {100, 1080, 0, 1.0f},   {100, 1080, 480, 2.25f}, {50, 1080, 480, 1.125f},
        {100, 480, 480, 1.0f},  {1, 480, 480, 0.1f},     {0, 1080, 480, 0.1f},
        {200, 2160, 720, 6.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(renderScaleFor(c.percent, c.output_height, c.guest_height), c.scale, 1e-5)
            << c.percent << " " << c.output_height << " " << c.guest_height;
    }
}

TEST_F(SettingsTest, WindowSizeFallsBackToTheDesktopWhenEitherSideIsZero) {
    settings().width = 1600;
    settings().height = 900;
    EXPECT_EQ(windowSize(), std::make_pair(1600u, 900u));
    // One zero side is enough to drop the pair; the remaining width of 1600 is not combined with
    // the desktop's height.
    settings().height = 0;
    EXPECT_EQ(windowSize(), desktopResolution());
    EXPECT_EQ(renderScale(480), renderScaleFor(100, desktopResolution().second, 480));
}

} // namespace
