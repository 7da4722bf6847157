#include "host/keyboard_layout/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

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

} // namespace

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
