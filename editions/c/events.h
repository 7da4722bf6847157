#pragma once

// Edition C's event hooks read two variables: TQN_ACTION, the menu action the versus, arcade and
// practice actions become, and TQN_EVENT_LOG, which writes a trace line for every game event the
// hooks see.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace events {

// The event lines are written when the variable is set at all.
bool ParseEventLog(const char* value);
// At start-up, after the edition's record is filled: the override from TQN_ACTION and the two
// frame-start callbacks below.
void Init();

// A race load: counts it and runs the match-setup list, as a fight setup does.
void LogRaceLoads(X86Context& context);
// Frame start: a mode written past the mode hook is noted (and traced).
void LogModeWrites(uint64_t frame);
// Frame start, with the event log on and once a fight was set up: health, wins, round and
// winner when one of them changed.
void LogFightState(uint64_t frame);

} // namespace events
