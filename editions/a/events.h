#pragma once

// Edition A's event hooks read two variables: TQB_ACTION, the menu-action override, and
// TQB_EVENT_LOG, which writes a trace line for every game event the hooks see.

#include <cstdint>

#include "runtime/training/events/action.h"

namespace events {

// Sets the override from TQB_ACTION; once, from the edition's start-up.
void ReadAction();

// The event lines are written when the variable is set at all.
bool ParseEventLog(const char* value);

} // namespace events
