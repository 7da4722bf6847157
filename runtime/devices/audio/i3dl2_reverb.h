#pragma once

// The reverberator that stands in for the console's I3DL2 reverb program: listener properties
// become a parameter block; the stage runs at 24 kHz on every second sample. Under the
// DirectSound lock.

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/devices/audio/effect_stages.h"

namespace dsound {

struct OnePole {
    float pole = 0.0f;
    float gain = 0.0f;
    float state = 0.0f;
};

struct ReverbParams {
    uint32_t t0 = 0;
    std::array<uint32_t, 4> r{};       // reflection taps on line 0
    std::array<uint32_t, 4> q{};       // network input taps on line 0
    std::array<uint32_t, 8> cascade{}; // L0a L0b L1a L1b L2a L2b L3a L3b
    std::array<uint32_t, 4> d{};       // comb taps on lines 4 to 7
    uint32_t e = 0;                    // tail tap on lines 12 and 13
    std::array<float, 4> g{};          // reflection gains
    float reverb_gain = 0.0f;
    std::array<float, 8> c{}; // network input coefficients
    float tail_feed = 0.0f;
    float diffuse_feed = 0.0f;
    OnePole input;
    std::array<OnePole, 3> cascade_filter{};
    std::array<OnePole, 4> network_filter{};
    std::array<OnePole, 2> tail_filter{};
};

// The parameter block of the twelve listener properties (Room, RoomHF, RoomRolloffFactor,
// DecayTime, DecayHFRatio, Reflections, ReflectionsDelay, Reverb, ReverbDelay, Diffusion,
// Density, HFReference). Values outside their ranges are limited, never refused.
ReverbParams ComputeReverbParams(const float properties[12]);

// Fresh delay lines and no parameters: made at start and by each effects image download.
void ResetReverb();
// The active block, for tests; null while no properties were set since the last download.
const ReverbParams* ActiveReverbParams();

// The reverb stage over the first `count` samples of the blocks its state segment names.
void RunReverbStage(uint32_t state, DspMemory& memory, uint32_t count);

} // namespace dsound
