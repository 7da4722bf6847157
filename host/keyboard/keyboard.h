#pragma once

// The keyboard as the game's controls see it: keys named by Windows virtual-key codes, read from
// SDL's keyboard state of the runtime's window (kept current by the window thread's event pump).
// Callable from any thread.

#include <cstdint>

namespace host::keyboard {

// True while a key of that code is held. Shift, Ctrl and Alt (0x10 to 0x12) are down when either
// side is. Codes without a key here read as up.
bool KeyDown(uint32_t virtual_key);

// True when a window of this process has the keyboard focus; always false without a display.
bool ForegroundIsOurs();

// How many physical keys stand for the code (0 for a code no key gives).
int KeyCount(uint32_t virtual_key);

// Tests: holds the code's first key in a pretend state that adds to SDL's, and decides the
// focus (1 ours, 0 not ours, -1 back to SDL's answer).
void SimulateKey(uint32_t virtual_key, bool down);
void SimulateForeground(int ours);

} // namespace host::keyboard
