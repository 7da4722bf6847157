#pragma once

// What edition A's start-up wiring gives the rest of the edition.

#include <cstdint>

namespace edition_a {

// The arena of the fight for the jukebox: the game's arena word when below 64, else -1.
int32_t ArenaSource();
// The host thread id of the game's main guest thread, 0 until its first frame start.
uint32_t MainGameThread();

} // namespace edition_a
