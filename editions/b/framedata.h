#pragma once

// Edition B's frame-data record (installed from edition::Init) and its readers, open to the
// edition's tests.

#include <cstdint>

#include "runtime/training/framedata/framedata.h"

namespace edition_b {

// The frame data's own state of edition B, saved and restored with each rollback checkpoint.
struct FrameDataState {
    uint32_t position[2] = {}; // the move position noted at each player's attack frame
    uint32_t kind[2] = {};     // the last action kind sampled
    int32_t contact[2] = {};   // the last contact sampled
};
static_assert(sizeof(FrameDataState) == 24);
FrameDataState& FrameData();

framedata::FrameDataOps FrameDataOps();
bool SampleFighter(int port, framedata::FighterSample& out);
const char* FighterName(int port);

} // namespace edition_b
