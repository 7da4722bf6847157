#pragma once

// What the keyboard layout says about a key given by its Windows virtual-key code: the
// character it types without modifiers and its name. Read from the X server's keyboard map
// when a display can be opened; without one there is no layout and both come back empty.
// GUI thread only.

#include <string>

namespace host::keyboard_layout {

// The unshifted character of the key, 0 when the key types none or is unknown here.
char32_t CharacterForVirtualKey(int virtual_key);

// The layout's name for the key (for example a dead key's), empty when there is none.
std::string KeyNameForVirtualKey(int virtual_key);

} // namespace host::keyboard_layout
