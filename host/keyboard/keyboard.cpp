/*
 * Answers whether a Windows virtual-key code is held by turning it into SDL scancodes and testing
 * each one against SDL's state and a set of simulated flags. The code-to-scancode table is built
 * on first use and only read afterwards. Simulated keys are added to the real ones, while a
 * simulated focus replaces SDL's answer until it is set back to a negative value.
 */
#include "host/keyboard/keyboard.h"

#include <SDL.h>
#include <array>
#include <atomic>
#include <vector>

namespace host::keyboard {

namespace {

constexpr size_t CODES = 256;

struct Key {
    uint8_t code;
    SDL_Scancode scancode;
};

// Positional keys of a US layout, the names the controls file knows and a few more.
constexpr Key KEYS[] = {
    {0x08, SDL_SCANCODE_BACKSPACE},
    {0x09, SDL_SCANCODE_TAB},
    {0x0D, SDL_SCANCODE_RETURN},
    {0x0D, SDL_SCANCODE_KP_ENTER},
    {0x10, SDL_SCANCODE_LSHIFT},
    {0x10, SDL_SCANCODE_RSHIFT},
    {0x11, SDL_SCANCODE_LCTRL},
    {0x11, SDL_SCANCODE_RCTRL},
    {0x12, SDL_SCANCODE_LALT},
    {0x12, SDL_SCANCODE_RALT},
    {0x13, SDL_SCANCODE_PAUSE},
    {0x14, SDL_SCANCODE_CAPSLOCK},
    {0x1B, SDL_SCANCODE_ESCAPE},
    {0x20, SDL_SCANCODE_SPACE},
    {0x21, SDL_SCANCODE_PAGEUP},
    {0x22, SDL_SCANCODE_PAGEDOWN},
    {0x23, SDL_SCANCODE_END},
    {0x24, SDL_SCANCODE_HOME},
    {0x25, SDL_SCANCODE_LEFT},
    {0x26, SDL_SCANCODE_UP},
    {0x27, SDL_SCANCODE_RIGHT},
    {0x28, SDL_SCANCODE_DOWN},
    {0x2C, SDL_SCANCODE_PRINTSCREEN},
    {0x2D, SDL_SCANCODE_INSERT},
    {0x2E, SDL_SCANCODE_DELETE},
    {0x5B, SDL_SCANCODE_LGUI},
    {0x5C, SDL_SCANCODE_RGUI},
    {0x5D, SDL_SCANCODE_APPLICATION},
    {0x6A, SDL_SCANCODE_KP_MULTIPLY},
    {0x6B, SDL_SCANCODE_KP_PLUS},
    {0x6D, SDL_SCANCODE_KP_MINUS},
    {0x6E, SDL_SCANCODE_KP_PERIOD},
    {0x6F, SDL_SCANCODE_KP_DIVIDE},
    {0x90, SDL_SCANCODE_NUMLOCKCLEAR},
    {0x91, SDL_SCANCODE_SCROLLLOCK},
    {0xA0, SDL_SCANCODE_LSHIFT},
    {0xA1, SDL_SCANCODE_RSHIFT},
    {0xA2, SDL_SCANCODE_LCTRL},
    {0xA3, SDL_SCANCODE_RCTRL},
    {0xA4, SDL_SCANCODE_LALT},
    {0xA5, SDL_SCANCODE_RALT},
    {0xBA, SDL_SCANCODE_SEMICOLON},
    {0xBB, SDL_SCANCODE_EQUALS},
    {0xBC, SDL_SCANCODE_COMMA},
    {0xBD, SDL_SCANCODE_MINUS},
    {0xBE, SDL_SCANCODE_PERIOD},
    {0xBF, SDL_SCANCODE_SLASH},
    {0xC0, SDL_SCANCODE_GRAVE},
    {0xDB, SDL_SCANCODE_LEFTBRACKET},
    {0xDC, SDL_SCANCODE_BACKSLASH},
    {0xDD, SDL_SCANCODE_RIGHTBRACKET},
    {0xDE, SDL_SCANCODE_APOSTROPHE},
    // The two keys of ISO keyboards that US keyboards lack.
    {0xDF, SDL_SCANCODE_NONUSHASH},
    {0xE2, SDL_SCANCODE_NONUSBACKSLASH},
};

using Table = std::array<std::vector<SDL_Scancode>, CODES>;

// Order within an entry matters, because SimulateKey presses only the first scancode. Code 0x10
// lists left shift before right shift, so simulating it also makes 0xA0 read as down, but not
// 0xA1.
Table MakeTable() {
    Table table;
    for (int i = 0; i < 26; ++i) {
        table['A' + i].push_back(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i));
    }
    // SDL counts the digit row from 1 to 9, then 0.
    table['0'].push_back(SDL_SCANCODE_0);
    for (int i = 1; i <= 9; ++i) {
        table['0' + i].push_back(static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i - 1));
    }
    table[0x60].push_back(SDL_SCANCODE_KP_0);
    // SDL's keypad digits also run from 1 to 9 with 0 last, so 0x69 becomes SDL_SCANCODE_KP_1 + 8,
    // which is keypad 9.
    for (int i = 1; i <= 9; ++i) {
        table[0x60 + i].push_back(static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + i - 1));
    }
    // SDL numbers F13 to F24 apart from F1 to F12, so the unbroken codes 0x70 to 0x87 need two
    // runs.
    for (int i = 0; i < 12; ++i) {
        table[0x70 + i].push_back(static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i));
        table[0x7C + i].push_back(static_cast<SDL_Scancode>(SDL_SCANCODE_F13 + i));
    }
    for (const Key& key : KEYS) {
        table[key.code].push_back(key.scancode);
    }
    return table;
}

const Table& Scancodes() {
    static const Table table = MakeTable();
    return table;
}

// Indexed by scancode, not by virtual-key code, so codes that share a physical key share its flag.
std::array<std::atomic<bool>, SDL_NUM_SCANCODES> g_simulated{};
std::atomic<int> g_simulated_foreground{-1};

} // namespace

bool KeyDown(uint32_t virtual_key) {
    if (virtual_key >= CODES) {
        return false;
    }
    int count = 0;
    // Without SDL video the state stays null and only simulated keys can read as down.
    const Uint8* state = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardState(&count) : nullptr;
    for (const SDL_Scancode scancode : Scancodes()[virtual_key]) {
        // The count bounds SDL's array; the simulated array has room for every scancode in the
        // table.
        if ((state && scancode < count && state[scancode]) ||
            g_simulated[scancode].load(std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

bool ForegroundIsOurs() {
    const int simulated = g_simulated_foreground.load(std::memory_order_relaxed);
    if (simulated >= 0) {
        return simulated == 1;
    }
    return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetKeyboardFocus() != nullptr;
}

int KeyCount(uint32_t virtual_key) {
    return virtual_key < CODES ? static_cast<int>(Scancodes()[virtual_key].size()) : 0;
}

void SimulateKey(uint32_t virtual_key, bool down) {
    // Calling front() on an empty entry would be undefined, so codes without a key are ignored.
    // Releasing clears only the simulated flag; a key really held still reads as down.
    if (virtual_key < CODES && !Scancodes()[virtual_key].empty()) {
        g_simulated[Scancodes()[virtual_key].front()].store(down, std::memory_order_relaxed);
    }
}

void SimulateForeground(int ours) {
    g_simulated_foreground.store(ours < 0 ? -1 : (ours ? 1 : 0), std::memory_order_relaxed);
}

} // namespace host::keyboard
