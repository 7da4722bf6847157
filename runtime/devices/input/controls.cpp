/*
 * Turns names from the controls file into numbers and supplies the default mapping. Two tables
 * indexed by pad row work as a pair: one gives the host button or axis to read, the other, held in
 * the live record, gives the control that it drives. The lookups are linear searches through
 * SameName, so letter case does not matter, and a miss comes back as -1 or an empty optional for
 * the caller to report.
 */
#include "runtime/devices/input/controls.h"

#include <algorithm>

#include "runtime/devices/input/pad_state.h"

namespace input {

namespace {

constexpr int NONE = -1;

struct NamedKey {
    const char* name;
    uint32_t code;
};

constexpr NamedKey NAMED_KEYS[] = {
    {"Up", 0x26},         {"Down", 0x28},        {"Left", 0x25},      {"Right", 0x27},
    {"Space", 0x20},      {"Enter", 0x0D},       {"Backspace", 0x08}, {"Tab", 0x09},
    {"CapsLock", 0x14},   {"Shift", 0x10},       {"LShift", 0xA0},    {"RShift", 0xA1},
    {"Ctrl", 0x11},       {"LCtrl", 0xA2},       {"RCtrl", 0xA3},     {"Insert", 0x2D},
    {"Delete", 0x2E},     {"Home", 0x24},        {"End", 0x23},       {"PageUp", 0x21},
    {"PageDown", 0x22},   {"NumMultiply", 0x6A}, {"NumAdd", 0x6B},    {"NumSubtract", 0x6D},
    {"NumDecimal", 0x6E}, {"NumDivide", 0x6F},   {"Semicolon", 0xBA}, {"Equals", 0xBB},
    {"Comma", 0xBC},      {"Minus", 0xBD},       {"Period", 0xBE},    {"Slash", 0xBF},
    {"Grave", 0xC0},      {"LBracket", 0xDB},    {"Backslash", 0xDC}, {"RBracket", 0xDD},
    {"Apostrophe", 0xDE}, {"Oem8", 0xDF},        {"Oem102", 0xE2},
};

// Default keys per control; 0 ends a list.
constexpr uint32_t DEFAULT_KEYS[CONTROL_COUNT][2] = {
    {0x26, 'W'}, {0x28, 'S'}, {0x25, 'A'}, {0x27, 'D'}, {0x0D, 0}, {0x08, 0}, {0, 0},   {0, 0},
    {'K', 0},    {'L', 0},    {'J', 0},    {'I', 0},    {'P', 0},  {'U', 0},  {'O', 0}, {0x20, 0},
};

// Indexed by pad row, holding a control index: row 0 (south) drives control 8 (a), and row 8
// (dpad_up) drives control 0 (up). The last six rows drive nothing until the file names a control
// for them.
constexpr std::array<int32_t, PAD_ROW_COUNT> DEFAULT_BUTTON_MAP = {
    8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, NONE, NONE, NONE, NONE, NONE, NONE,
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigit(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    const char lower = Lower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

} // namespace

const std::array<const char*, CONTROL_COUNT> CONTROL_NAMES = {
    "up", "down", "left", "right", "start", "back",  "left_thumb",   "right_thumb",
    "a",  "b",    "x",    "y",     "black", "white", "left_trigger", "right_trigger",
};

const std::array<const char*, PAD_ROW_COUNT> PAD_ROW_NAMES = {
    "south",        "east",          "west",       "north",       "right_shoulder", "left_shoulder",
    "left_trigger", "right_trigger", "dpad_up",    "dpad_down",   "dpad_left",      "dpad_right",
    "start",        "back",          "left_stick", "right_stick", "misc",           "paddle1",
    "paddle2",      "paddle3",       "paddle4",    "touchpad",
};

// Rows 6 and 7 count axes while the rest count buttons, so the 4 of row 6 and the 4 of row 13 are
// different inputs.
const std::array<int, PAD_ROW_COUNT> PAD_ROW_SOURCES = {
    0, 1, 2, 3, 10, 9, 4, 5, 11, 12, 13, 14, 6, 4, 7, 8, 15, 16, 18, 17, 19, 20,
};

bool operator==(const PadState& a, const PadState& b) {
    for (uint32_t i = 0; i < ANALOG_CONTROLS; ++i) {
        if (a.analog[i] != b.analog[i]) {
            return false;
        }
    }
    return a.connected == b.connected && a.buttons == b.buttons && a.thumbLX == b.thumbLX &&
           a.thumbLY == b.thumbLY && a.thumbRX == b.thumbRX && a.thumbRY == b.thumbRY;
}

void DefaultControls(Controls& controls) {
    controls.keyboard = true;
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        // Emptied first because the record may already hold keys from a file, which would
        // otherwise stay beside the defaults.
        controls.keys[i].clear();
        for (const uint32_t code : DEFAULT_KEYS[i]) {
            if (code) {
                controls.keys[i].push_back(code);
            }
        }
    }
    controls.buttonMap = DEFAULT_BUTTON_MAP;
    controls.player2.clear();
}

// Filled with the defaults by the initializer on the first call, so no caller sees an empty
// record.
Controls& LiveControls() {
    static Controls controls = [] {
        Controls defaults;
        DefaultControls(defaults);
        return defaults;
    }();
    return controls;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

int ControlIndex(std::string_view name) {
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        if (SameName(name, CONTROL_NAMES[i])) {
            return i;
        }
    }
    return NONE;
}

int PadRowIndex(std::string_view name) {
    for (int i = 0; i < PAD_ROW_COUNT; ++i) {
        if (SameName(name, PAD_ROW_NAMES[i])) {
            return i;
        }
    }
    return NONE;
}

// Tries the forms in turn: one letter or digit, the named table, F1 to F24, num0 to num9, then a
// hexadecimal code. A letter's code is its capital, so both w and W give 0x57.
std::optional<uint32_t> KeyCodeFromName(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'z')) {
            return static_cast<uint32_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    for (const NamedKey& key : NAMED_KEYS) {
        if (SameName(name, key.name)) {
            return key.code;
        }
    }
    if (name.size() >= 2 && Lower(name[0]) == 'f') {
        uint32_t number = 0;
        bool digits = true;
        for (size_t i = 1; i < name.size() && digits; ++i) {
            // A non-digit is still folded into the number, but it clears the flag, which ends the
            // loop and rejects the result.
            digits = IsDigit(name[i]);
            // Past 24 the exact value no longer matters.
            number = std::min<uint32_t>(number * 10 + static_cast<uint32_t>(name[i] - '0'), 100);
        }
        if (digits && number >= 1 && number <= 24) {
            // F1 gives 0x70 and F24 gives 0x87.
            return 0x6F + number;
        }
    }
    if (name.size() == 4 && SameName(name.substr(0, 3), "num") && IsDigit(name[3])) {
        return 0x60 + static_cast<uint32_t>(name[3] - '0');
    }
    if (name.size() > 2 && name[0] == '0' && Lower(name[1]) == 'x') {
        uint32_t value = 0;
        for (size_t i = 2; i < name.size(); ++i) {
            const int digit = HexDigit(name[i]);
            if (digit < 0) {
                return std::nullopt;
            }
            // The cap keeps long input from wrapping round: without it 0x100000041 would end as
            // 0x41 and pass for a key.
            value = std::min<uint32_t>(value * 16 + static_cast<uint32_t>(digit), 0x1000);
        }
        // 0 and 255 are turned down as key codes, so 0xFF falls through to no result.
        if (value >= 1 && value <= 254) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace input
