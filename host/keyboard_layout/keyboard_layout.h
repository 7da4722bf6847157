#pragma once

// What the keyboard layout says about a key given by its Windows virtual-key code: the
// character it types without modifiers and its name. Read from the X server's keyboard map
// when a display can be opened; without one there is no layout and both come back empty.
// GUI thread only.

#include <cstdint>
#include <string>

namespace host::keyboard_layout {

// The unshifted character of the key, 0 when the key types none or is unknown here.
char32_t CharacterForVirtualKey(int virtual_key);

// The layout's name for the key (for example a dead key's), empty when there is none.
std::string KeyNameForVirtualKey(int virtual_key);

// The Windows virtual-key code of a key pressed under X: its key symbol (the native virtual key
// of a key event), else, for the layout-dependent keys, its X key code (the native scan code).
// Left and right Shift, Ctrl and Alt keep their sides (160 to 165); 0 for keys with no code.
// Pure; any thread.
int VirtualKeyForKeySym(uint32_t keysym, uint32_t x_keycode);

} // namespace host::keyboard_layout
