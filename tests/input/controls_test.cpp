/*
 * Checks two parts of the controls code without a file, port or SDL device: the lookup of key
 * names, and the default mapping with its name tables. The first test runs a table of spellings
 * through KeyCodeFromName; the second spoils a few settings, resets them and compares chosen
 * entries.
 */
#include <gtest/gtest.h>

#include "runtime/devices/input/controls.h"

namespace {

using input::KeyCodeFromName;

// Letter case is ignored. F takes 1 to 24 and allows a leading zero, Num takes exactly one digit,
// and hex must land in 1 to 0xFE whatever its length, so 0x0000000041 gives 0x41. The very long
// numbers must be refused, not wrapped into range.
TEST(KeyNames, TheGrammarsRulesInOrder) {
    const struct {
        const char* name;
        int code; // -1: not a key
    } cases[] = {
        {"w", 0x57},
        {"W", 0x57},
        {"7", 0x37},
        {"Num5", 0x65},
        {"NUM0", 0x60},
        {"f12", 0x7B},
        {"F1", 0x70},
        {"F24", 0x87},
        {"F01", 0x70},
        {"0x41", 0x41},
        {"0XfE", 0xFE},
        {"0x01", 0x01},
        {"space", 0x20},
        {"LSHIFT", 0xA0},
        {"Oem102", 0xE2},
        {"apostrophe", 0xDE},
        {"F", 0x46},
        {"F0", -1},
        {"F25", -1},
        {"F1x", -1},
        {"0x0", -1},
        {"0xFF", -1},
        {"0x100", -1},
        {"0x", -1},
        {"0x4G", -1},
        {"Numpad5", -1},
        {"Num", -1},
        {"Num55", -1},
        {"?", -1},
        {"", -1},
        {"ab", -1},
        {"F99999999999", -1},
        {"0x0000000041", 0x41},
        {"0xFFFFFFFFFFFF", -1},
        {"é", -1},
    };
    for (const auto& c : cases) {
        const auto code = KeyCodeFromName(c.name);
        if (c.code < 0) {
            EXPECT_FALSE(code.has_value()) << c.name;
        } else {
            // A valid name wrongly refused shows up here as 0, which no row expects.
            EXPECT_EQ(code.value_or(0), static_cast<uint32_t>(c.code)) << c.name;
        }
    }
}

TEST(Controls, DefaultsAndNames) {
    input::Controls controls;
    // Values unlike the defaults, to prove that old content is overwritten.
    controls.keyboard = false;
    controls.player2 = "x";
    input::DefaultControls(controls);
    EXPECT_TRUE(controls.keyboard);
    EXPECT_TRUE(controls.player2.empty());
    EXPECT_EQ(controls.keys[0], (std::vector<uint32_t>{0x26, 'W'}));
    EXPECT_EQ(controls.keys[4], (std::vector<uint32_t>{0x0D}));
    EXPECT_TRUE(controls.keys[6].empty());
    EXPECT_EQ(controls.keys[15], (std::vector<uint32_t>{0x20}));
    // south drives a, the triggers their own controls, the d-pad the digital ones.
    EXPECT_EQ(controls.buttonMap[0], 8);
    EXPECT_EQ(controls.buttonMap[input::ROW_LEFT_TRIGGER], 14);
    EXPECT_EQ(controls.buttonMap[input::ROW_RIGHT_TRIGGER], 15);
    EXPECT_EQ(controls.buttonMap[8], 0);
    EXPECT_EQ(controls.buttonMap[12], 4);
    for (int row = 16; row < input::PAD_ROW_COUNT; ++row) {
        EXPECT_EQ(controls.buttonMap[static_cast<size_t>(row)], -1);
    }
    EXPECT_EQ(input::ControlIndex("Right_Trigger"), 15);
    EXPECT_EQ(input::ControlIndex("trigger"), -1);
    EXPECT_EQ(input::PadRowIndex("TOUCHPAD"), 21);
    EXPECT_EQ(input::PadRowIndex("paddle5"), -1);
}

} // namespace
