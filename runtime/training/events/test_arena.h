#pragma once

// BRUX_TEST_ARENA, the arena every next fight takes in tests and automation; the same variable in
// every edition.

#include <cstdint>

namespace events {

// The arena a BRUX_TEST_ARENA text names: a signed 32-bit whole number in automatic base
// (decimal, "0x" hexadecimal, a leading 0 octal), -1 when unset. Anything else is refused with an
// error line that names it and gives -1 too, so no test arena is used instead of arena 0.
int32_t ParseTestArena(const char* text);

// ParseTestArena of the variable, read once.
int32_t TestArena();

} // namespace events
