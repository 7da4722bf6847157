#pragma once

// Edition A's frame-data record (installed from edition::Init) and its readers, open to the
// edition's tests.

#include "runtime/training/framedata/framedata.h"

namespace edition_a {

framedata::FrameDataOps FrameDataOps();
bool SampleFighter(int port, framedata::FighterSample& out);
const char* FighterName(int port);

// The frame-start callback of sparring: refills both players' health while the mode is on.
void RefillSparringHealth(uint64_t frame);

} // namespace edition_a
