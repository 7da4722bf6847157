#pragma once

// Watching a match from the feed: both players' meeting points, inputs, checks and leave marks
// come from the feed, and this game runs the match frame by frame once both inputs of a frame are
// known. It never predicts; behind the players it runs frames unseen and unheard.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace netplay {

// The meeting of a watcher at the game's match-setup point: waits for both meeting points.
void WatcherMeet(X86Context& context);
// The match start of a watcher (the first frame start after its meeting).
void WatcherStartMatch(X86Context& context);
// The frame callbacks of a watched match (phase 3 or 4).
void WatcherFrameStart();
void WatcherAfterInput();
// Waits until both players' inputs of `frame` are there (with the 20-frame cushion); false when
// the match was left meanwhile.
bool WaitInputs(uint32_t frame);

} // namespace netplay
