#pragma once

// Edition A's event hooks read two variables: TQB_ACTION, the menu-action override, and
// TQB_EVENT_LOG, which writes a trace line for every game event the hooks see.

#include <cstdint>

namespace events {

// The override for a TQB_ACTION value: an integer in automatic base (decimal, "0x" hexadecimal,
// a leading 0 octal), -1 (off) when unset. A value with no number in it also leaves the
// override off, with an error line, instead of turning every redirected action into action 0.
int32_t ParseAction(const char* text);
// Sets the override from TQB_ACTION; once, from the edition's start-up.
void ReadAction();

// The event lines are written when the variable is set at all.
bool ParseEventLog(const char* value);

} // namespace events
