/*
 * Checks the host keyboard's key table and its simulated state. The first test feeds key names
 * through the controls file's own lookup and asks that each resulting code has a key; the others
 * set keys and the foreground by hand and read them back. Simulated state outlives a call, so each
 * press is released again before the next expectation depends on it.
 */
#include <gtest/gtest.h>

#include "host/keyboard/keyboard.h"
#include "runtime/devices/input/controls.h"

namespace {

namespace keyboard = host::keyboard;

// Every code a key name of the controls file gives has a key to press.
TEST(Keyboard, EveryKeyNameHasAKey) {
    std::vector<std::string> names = {
        "Up",         "Down",      "Left",      "Right",       "Space",     "Enter",
        "Backspace",  "Tab",       "CapsLock",  "Shift",       "LShift",    "RShift",
        "Ctrl",       "LCtrl",     "RCtrl",     "Insert",      "Delete",    "Home",
        "End",        "PageUp",    "PageDown",  "NumMultiply", "NumAdd",    "NumSubtract",
        "NumDecimal", "NumDivide", "Semicolon", "Equals",      "Comma",     "Minus",
        "Period",     "Slash",     "Grave",     "LBracket",    "Backslash", "RBracket",
        "Apostrophe", "Oem8",      "Oem102"};
    for (char c = 'A'; c <= 'Z'; ++c) {
        // Builds a string of one character, since a lone char does not convert to std::string.
        names.emplace_back(1, c);
    }
    for (int i = 0; i <= 9; ++i) {
        names.push_back(std::to_string(i));
        names.push_back(std::string("Num").append(std::to_string(i)));
    }
    for (int i = 1; i <= 24; ++i) {
        names.push_back(std::string("F").append(std::to_string(i)));
    }
    for (const std::string& name : names) {
        const auto code = input::KeyCodeFromName(name);
        // The assertion guards the dereference of the optional below.
        ASSERT_TRUE(code.has_value()) << name;
        EXPECT_GE(keyboard::KeyCount(*code), 1) << name;
    }
    // One code without a key and one beyond a byte: both must count 0 keys.
    EXPECT_EQ(keyboard::KeyCount(0x07), 0);
    EXPECT_EQ(keyboard::KeyCount(300), 0);
}

TEST(Keyboard, EitherSideMakesShiftAndCtrlDown) {
    EXPECT_EQ(keyboard::KeyCount(0x10), 2);
    EXPECT_EQ(keyboard::KeyCount(0x11), 2);
    // Right Shift alone sets the general code 0x10 and its own 0xA1, but not the left side's 0xA0.
    keyboard::SimulateKey(0xA1, true);
    EXPECT_TRUE(keyboard::KeyDown(0x10));
    EXPECT_TRUE(keyboard::KeyDown(0xA1));
    EXPECT_FALSE(keyboard::KeyDown(0xA0));
    keyboard::SimulateKey(0xA1, false);
    keyboard::SimulateKey(0xA2, true);
    EXPECT_TRUE(keyboard::KeyDown(0x11));
    EXPECT_FALSE(keyboard::KeyDown(0x10));
    keyboard::SimulateKey(0xA2, false);
    EXPECT_FALSE(keyboard::KeyDown(0x11));
    // Both Enter keys are VK_RETURN.
    EXPECT_EQ(keyboard::KeyCount(0x0D), 2);
}

TEST(Keyboard, NotInFrontWithoutADisplay) {
    EXPECT_FALSE(keyboard::ForegroundIsOurs());
    keyboard::SimulateForeground(1);
    EXPECT_TRUE(keyboard::ForegroundIsOurs());
    // 1 forces the foreground answer to true; -1 drops it, and the answer is false again.
    keyboard::SimulateForeground(-1);
    EXPECT_FALSE(keyboard::ForegroundIsOurs());
}

} // namespace
