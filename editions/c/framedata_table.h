#pragma once

// Edition C's frame-data record (installed from edition::Init) and its readers, open to the
// edition's tests.

#include "runtime/training/framedata/framedata.h"

namespace framedata {

FrameDataOps EditionCOps();
bool SampleFighterC(int port, FighterSample& out);
// The name of the player's (0 or 1) character from the game's table, or null.
const char* FighterRecord(int player);

} // namespace framedata
