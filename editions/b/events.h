#pragma once

// Edition B's event hooks read TQKO_MODE, the main-menu mode a confirm of the first items is
// turned into, and TQKO_EVENT_LOG, which writes a trace line for every game event they see.

#include <cstdint>

namespace autopilot {

// The mode a request word names: a mode word (any case) or a number in automatic base; -1 for
// an empty or unknown word.
int32_t ModeByWord(const char* word);

} // namespace autopilot

namespace events {

// The event lines are written when the variable is set at all.
bool ParseEventLog(const char* value);
// At start-up: the fight-state log with the event log on, the redirect from TQKO_MODE and the
// forced arena from BRUX_TEST_ARENA.
void Init();
// Once per frame start while the event log is on: pauses, and health or wins that changed.
void LogFightState(uint64_t frame);

} // namespace events
