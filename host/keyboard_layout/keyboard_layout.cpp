#include "host/keyboard_layout/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string>

namespace host::keyboard_layout {

namespace {

struct KeyPlace {
    int virtual_key;
    int evdev_code; // the key's position; X key codes are these plus 8
};

// The keys whose meaning depends on the layout, by where they sit on a PC keyboard.
constexpr KeyPlace PLACES[] = {
    {186, 39}, // semicolon
    {187, 13}, // equals
    {188, 51}, // comma
    {189, 12}, // minus
    {190, 52}, // period
    {191, 53}, // slash
    {192, 41}, // grave
    {219, 26}, // left bracket
    {220, 43}, // backslash
    {221, 27}, // right bracket
    {222, 40}, // apostrophe
    {226, 86}, // the extra key beside left shift
};

constexpr int X_KEYCODE_OFFSET = 8;

Display* OpenedDisplay() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

KeySym KeySymFor(int virtual_key) {
    Display* display = OpenedDisplay();
    if (!display) {
        return NoSymbol;
    }
    for (const KeyPlace& place : PLACES) {
        if (place.virtual_key == virtual_key) {
            return XkbKeycodeToKeysym(
                display, static_cast<KeyCode>(place.evdev_code + X_KEYCODE_OFFSET), 0, 0);
        }
    }
    return NoSymbol;
}

struct KeySymCode {
    uint32_t keysym;
    int virtual_key;
};

// X key symbols to the codes the runtime's keyboard layer gives the same keys.
constexpr KeySymCode KEYSYM_CODES[] = {
    {0xff08, 0x08}, // BackSpace
    {0xff09, 0x09}, // Tab
    {0xfe20, 0x09}, // ISO_Left_Tab (Shift+Tab)
    {0xff0d, 0x0D}, // Return
    {0xff8d, 0x0D}, // KP_Enter
    {0xffe1, 0xA0}, // Shift_L
    {0xffe2, 0xA1}, // Shift_R
    {0xffe3, 0xA2}, // Control_L
    {0xffe4, 0xA3}, // Control_R
    {0xffe9, 0xA4}, // Alt_L
    {0xffea, 0xA5}, // Alt_R
    {0xffe7, 0xA4}, // Meta_L
    {0xffe8, 0xA5}, // Meta_R
    {0xfe03, 0xA5}, // ISO_Level3_Shift (AltGr)
    {0xff13, 0x13}, // Pause
    {0xffe5, 0x14}, // Caps_Lock
    {0xff1b, 0x1B}, // Escape
    {0x0020, 0x20}, // space
    {0xff55, 0x21}, // Prior
    {0xff56, 0x22}, // Next
    {0xff57, 0x23}, // End
    {0xff50, 0x24}, // Home
    {0xff51, 0x25}, // Left
    {0xff52, 0x26}, // Up
    {0xff53, 0x27}, // Right
    {0xff54, 0x28}, // Down
    {0xff61, 0x2C}, // Print
    {0xff63, 0x2D}, // Insert
    {0xffff, 0x2E}, // Delete
    {0xffeb, 0x5B}, // Super_L
    {0xffec, 0x5C}, // Super_R
    {0xff67, 0x5D}, // Menu
    {0xffaa, 0x6A}, // KP_Multiply
    {0xffab, 0x6B}, // KP_Add
    {0xffad, 0x6D}, // KP_Subtract
    {0xffae, 0x6E}, // KP_Decimal
    {0xff9f, 0x6E}, // KP_Delete
    {0xffaf, 0x6F}, // KP_Divide
    {0xff7f, 0x90}, // Num_Lock
    {0xff14, 0x91}, // Scroll_Lock
    {0xff9e, 0x60}, // KP_Insert
    {0xff9c, 0x61}, // KP_End
    {0xff99, 0x62}, // KP_Down
    {0xff9b, 0x63}, // KP_Next
    {0xff96, 0x64}, // KP_Left
    {0xff9d, 0x65}, // KP_Begin
    {0xff98, 0x66}, // KP_Right
    {0xff95, 0x67}, // KP_Home
    {0xff97, 0x68}, // KP_Up
    {0xff9a, 0x69}, // KP_Prior
    {0x003b, 0xBA}, // semicolon
    {0x003d, 0xBB}, // equal
    {0x002c, 0xBC}, // comma
    {0x002d, 0xBD}, // minus
    {0x002e, 0xBE}, // period
    {0x002f, 0xBF}, // slash
    {0x0060, 0xC0}, // grave
    {0x005b, 0xDB}, // bracketleft
    {0x005c, 0xDC}, // backslash
    {0x005d, 0xDD}, // bracketright
    {0x0027, 0xDE}, // apostrophe
    {0x003c, 0xE2}, // less (the extra key beside left shift)
};

constexpr uint32_t XK_A = 0x41;
constexpr uint32_t XK_LOWER_A = 0x61;
constexpr uint32_t XK_0 = 0x30;
constexpr uint32_t XK_KP_0 = 0xffb0;
constexpr uint32_t XK_F1 = 0xffbe;
constexpr int LETTERS = 26;
constexpr int DIGITS = 10;
constexpr int FUNCTION_KEYS = 24;
constexpr int EVDEV_1 = 2; // 1 to 9, then 0
struct LetterRow {
    int first_evdev;
    const char* letters;
};
constexpr LetterRow LETTER_ROWS[] = {{16, "QWERTYUIOP"}, {30, "ASDFGHJKL"}, {44, "ZXCVBNM"}};

} // namespace

int VirtualKeyForKeySym(uint32_t keysym, uint32_t x_keycode) {
    if (keysym >= XK_A && keysym < XK_A + LETTERS) {
        return static_cast<int>('A' + (keysym - XK_A));
    }
    if (keysym >= XK_LOWER_A && keysym < XK_LOWER_A + LETTERS) {
        return static_cast<int>('A' + (keysym - XK_LOWER_A));
    }
    if (keysym >= XK_0 && keysym < XK_0 + DIGITS) {
        return static_cast<int>('0' + (keysym - XK_0));
    }
    if (keysym >= XK_KP_0 && keysym < XK_KP_0 + DIGITS) {
        return static_cast<int>(0x60 + (keysym - XK_KP_0));
    }
    if (keysym >= XK_F1 && keysym < XK_F1 + FUNCTION_KEYS) {
        return static_cast<int>(0x70 + (keysym - XK_F1));
    }
    for (const KeySymCode& entry : KEYSYM_CODES) {
        if (entry.keysym == keysym) {
            return entry.virtual_key;
        }
    }
    // Another layout's character (Cyrillic, Greek, a different punctuation): the key's place
    // on a PC keyboard decides, as it does for the runtime.
    const int evdev = static_cast<int>(x_keycode) - X_KEYCODE_OFFSET;
    for (const auto& [first, letters] : LETTER_ROWS) {
        const int at = evdev - first;
        if (at >= 0 && at < static_cast<int>(std::char_traits<char>::length(letters))) {
            return letters[at];
        }
    }
    if (evdev >= EVDEV_1 && evdev < EVDEV_1 + DIGITS) {
        return evdev == EVDEV_1 + DIGITS - 1 ? '0' : '1' + (evdev - EVDEV_1);
    }
    for (const KeyPlace& place : PLACES) {
        if (static_cast<uint32_t>(place.evdev_code + X_KEYCODE_OFFSET) == x_keycode) {
            return place.virtual_key;
        }
    }
    return 0;
}

char32_t CharacterForVirtualKey(int virtual_key) {
    const KeySym sym = KeySymFor(virtual_key);
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        return static_cast<char32_t>(sym); // Latin-1 key symbols are their characters
    }
    if ((sym & 0xFF000000) == 0x01000000) {
        return static_cast<char32_t>(sym & 0x00FFFFFF);
    }
    return 0;
}

std::string KeyNameForVirtualKey(int virtual_key) {
    const KeySym sym = KeySymFor(virtual_key);
    if (sym == NoSymbol) {
        return {};
    }
    const char* name = XKeysymToString(sym);
    return name ? name : "";
}

} // namespace host::keyboard_layout
