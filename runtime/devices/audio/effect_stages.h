#pragma once

// The effect stages that reproduce a downloaded effects image's DSP programs in floating point,
// over 32-sample blocks of DSP memory. Everything here runs under the DirectSound lock.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "runtime/devices/audio/effect_keys.h"

namespace dsound {

inline constexpr uint32_t EFFECT_BLOCK = 32;
inline constexpr uint32_t STAGE_WORK_WORDS = 54;

struct EffectStage {
    EffectKind kind = EffectKind::NotRecognised;
    uint32_t state = 0; // guest address of the effect's state segment
    std::array<float, STAGE_WORK_WORDS> work{};
};

using DspBlock = std::array<float, EFFECT_BLOCK>;

// Blocks of DSP memory by address, made zero-filled on first use and kept between blocks.
class DspMemory {
public:
    // The block of a state segment's address field: its low 24 bits, 0xC00-0x13FF moved up.
    DspBlock& At(uint32_t address_field);
    DspBlock& Mixbin(uint32_t mixbin) { return At(MIXBIN_BASE + EFFECT_BLOCK * mixbin); }
    void Clear() { blocks_.clear(); }

    static constexpr uint32_t MIXBIN_BASE = 0x1400;

private:
    std::map<uint32_t, DspBlock> blocks_;
};

// The stage list, the DSP memory and the reverb index of the last download.
struct EffectStages {
    std::vector<EffectStage> stages;
    DspMemory memory;
    int32_t reverb_index = -1;
};
EffectStages& Stages();

// Runs one stage over the first `count` samples of its blocks (the reverb is run elsewhere).
void RunStage(EffectStage& stage, DspMemory& memory, uint32_t count);

// A state segment field as a signed 24-bit fraction.
float Fraction(uint32_t field);

} // namespace dsound
