#pragma once

// The menu-action override an edition's <tag>_ACTION variable asks for, in the editions whose
// event hooks redirect the game's menu actions.

#include <cstdint>

namespace events {

// The override for an ACTION value: an integer in automatic base (decimal, "0x" hexadecimal, a
// leading 0 octal), -1 (off) when unset. A value with no number in it also leaves the override
// off, with an error line, instead of turning every redirected action into action 0.
int32_t ParseAction(const char* text);

} // namespace events
