/*
 * Runs the game's effect chain over the 32-bin mix, one short block at a time. RunEffects splits
 * the interleaved mix into per-bin blocks of DspMemory, runs the stages in order and copies the
 * first six bins back. Stages read their parameters from guest memory through Field on each run
 * and pass sound to one another through the shared blocks, so their order matters. The filter and
 * crosstalk stages also keep history in their work words from one block to the next.
 */
#include "runtime/devices/audio/effect_stages.h"

#include <algorithm>

#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/i3dl2_reverb.h"
#include "runtime/kernel/guest_access.h"

namespace dsound {
namespace {

constexpr uint32_t MIX_FLAG = 2;
constexpr uint32_t MIXBINS_IN = 32;
constexpr uint32_t MIXBINS_OUT = 6;
constexpr uint32_t MAX_GAIN_OUTPUTS = 8;
constexpr uint32_t CROSSTALK_DELAY = 11;
constexpr float CROSSTALK_KEEP = 0.924f;
constexpr float CROSSTALK_FEED = 0.0585f;

float Clamp(float value) {
    return std::clamp(value, -1.0f, 1.0f);
}

uint32_t Field(const EffectStage& stage, uint32_t offset) {
    return guest::ReadOr<uint32_t>(stage.state + offset);
}

bool Mixing(const EffectStage& stage) {
    return (Field(stage, 16) & MIX_FLAG) != 0;
}

void RunGain(const EffectStage& stage, DspMemory& memory, uint32_t count) {
    // The cap of 8 matches the record: output addresses fill offsets 24 to 55, just before the
    // count at 56, and the gains start at 60.
    const uint32_t outputs = std::min(Field(stage, 56) & 0xFFFFFF, MAX_GAIN_OUTPUTS);
    const bool mix = Mixing(stage);
    const DspBlock& in = memory.At(Field(stage, 20));
    for (uint32_t j = 0; j < outputs; ++j) {
        const float gain = Fraction(Field(stage, 60 + 4 * j));
        DspBlock& out = memory.At(Field(stage, 24 + 4 * j));
        for (uint32_t k = 0; k < count; ++k) {
            out[k] = Clamp(mix ? out[k] + gain * in[k] : gain * in[k]);
        }
    }
}

void RunMixer(const EffectStage& stage, DspMemory& memory, uint32_t count) {
    const bool mix = Mixing(stage);
    const float gain_a = Fraction(Field(stage, 32));
    const float gain_b = Fraction(Field(stage, 36));
    const DspBlock& b = memory.At(Field(stage, 24));
    DspBlock& out = memory.At(Field(stage, 28));
    // Without the mix flag, input a and the old output take no part: the output becomes input b
    // times its gain.
    if (!mix) {
        for (uint32_t k = 0; k < count; ++k) {
            out[k] = Clamp(gain_b * b[k]);
        }
        return;
    }
    const DspBlock& a = memory.At(Field(stage, 20));
    for (uint32_t k = 0; k < count; ++k) {
        out[k] = Clamp(out[k] + gain_a * a[k] + gain_b * b[k]);
    }
}

void RunFilter(EffectStage& stage, DspMemory& memory, uint32_t count) {
    const bool mix = Mixing(stage);
    float c[5];
    for (uint32_t i = 0; i < 5; ++i) {
        c[i] = Fraction(Field(stage, 28 + 4 * i)); // b0 b1 b2 a1 a2
    }
    const DspBlock& in = memory.At(Field(stage, 20));
    DspBlock& out = memory.At(Field(stage, 24));
    // These references point into the stage's work words, so the filter continues across block
    // borders without a jump.
    float& x1 = stage.work[0];
    float& x2 = stage.work[1];
    float& y1 = stage.work[2];
    float& y2 = stage.work[3];
    for (uint32_t k = 0; k < count; ++k) {
        // The input is read before the output is written, so both may be the same block.
        const float x = in[k];
        const float w = c[0] * x + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        // The feedback history holds twice the output: w = 0.3 is stored as 0.6, and w = 0.6 is
        // clamped to 1.
        y1 = Clamp(2.0f * w);
        out[k] = Clamp(mix ? out[k] + w : w);
    }
}

// One pair of the crosstalk stage; its working words: two delay lines, two states, a position.
void RunCrosstalkPair(float* work, bool mix, const DspBlock& in_x, const DspBlock& in_y,
                      DspBlock& out_x, DspBlock& out_y, uint32_t count) {
    float* delay_x = work;
    float* delay_y = work + CROSSTALK_DELAY;
    float& state_x = work[2 * CROSSTALK_DELAY];
    float& state_y = work[2 * CROSSTALK_DELAY + 1];
    float& position = work[2 * CROSSTALK_DELAY + 2];
    // The work words are floats, so the position is stored as one; the values 0 to 10 are exact.
    auto p = static_cast<uint32_t>(position) % CROSSTALK_DELAY;
    for (uint32_t k = 0; k < count; ++k) {
        // The delay is read before it is overwritten below, so it yields the sample from 11 steps
        // ago. The two states then feed the opposite channels.
        state_x = CROSSTALK_KEEP * state_x - CROSSTALK_FEED * delay_x[p];
        state_y = CROSSTALK_KEEP * state_y - CROSSTALK_FEED * delay_y[p];
        const float x = in_x[k];
        const float y = in_y[k];
        float vx = Clamp(x + state_y);
        float vy = Clamp(y + state_x);
        delay_x[p] = vx;
        delay_y[p] = vy;
        // Without the mix flag the plain inputs go to the output, though the delay lines still
        // store the crossed values. In both cases the output block is added to, not replaced.
        if (!mix) {
            vx = x;
            vy = y;
        }
        out_x[k] = Clamp(out_x[k] + vx);
        out_y[k] = Clamp(out_y[k] + vy);
        p = (p + 1) % CROSSTALK_DELAY;
    }
    position = static_cast<float>(p);
}

void RunCrosstalk(EffectStage& stage, DspMemory& memory, uint32_t count) {
    constexpr uint32_t PAIR_WORDS = 2 * CROSSTALK_DELAY + 3;
    static_assert(2 * PAIR_WORDS <= STAGE_WORK_WORDS);
    const bool mix = Mixing(stage);
    for (uint32_t pair = 0; pair < 2; ++pair) {
        // Pair 0 reads its inputs at 20 and 24 and its outputs at 36 and 40; pair 1 uses 28, 32,
        // 44 and 48. Each pair has its own 25 work words.
        const uint32_t in = 20 + 8 * pair;
        const uint32_t out = 36 + 8 * pair;
        RunCrosstalkPair(stage.work.data() + PAIR_WORDS * pair, mix, memory.At(Field(stage, in)),
                         memory.At(Field(stage, in + 4)), memory.At(Field(stage, out)),
                         memory.At(Field(stage, out + 4)), count);
    }
}

} // namespace

DspBlock& DspMemory::At(uint32_t address_field) {
    uint32_t address = address_field & 0xFFFFFF;
    // Addresses 0xC00 to 0x13FF are an alias of 0x1400 to 0x1BFF, so a stage using either range
    // reaches the same block.
    if (address >= 0xC00 && address <= 0x13FF) {
        address += 0x800;
    }
    return blocks_[address];
}

EffectStages& Stages() {
    // Never deleted, so the stages stay valid while the process shuts down.
    static auto* stages = new EffectStages;
    return *stages;
}

float Fraction(uint32_t field) {
    // Shifting up and back drops the top byte and extends the sign of the 24-bit value: 0x400000
    // gives 0.5 and 0x800000 gives -1.
    const int32_t value = static_cast<int32_t>(field << 8) >> 8;
    return static_cast<float>(value) / 8388608.0f;
}

void RunStage(EffectStage& stage, DspMemory& memory, uint32_t count) {
    switch (stage.kind) {
    case EffectKind::Gain:
        RunGain(stage, memory, count);
        break;
    case EffectKind::Mixer:
        RunMixer(stage, memory, count);
        break;
    case EffectKind::Filter:
        RunFilter(stage, memory, count);
        break;
    case EffectKind::Crosstalk:
        RunCrosstalk(stage, memory, count);
        break;
    case EffectKind::Reverb:
    // A reverb needs the chain's reverb_index, so RunEffects handles it; an unrecognised effect
    // leaves the blocks unchanged.
    case EffectKind::NotRecognised:
        break;
    }
}

bool HasEffects() {
    return !Stages().stages.empty();
}

void RunEffects(float* mix, uint32_t frames) {
    EffectStages& all = Stages();
    for (uint32_t start = 0; start < frames; start += EFFECT_BLOCK) {
        // The last block is shorter when the frame count is not a multiple of EFFECT_BLOCK.
        const uint32_t count = std::min(EFFECT_BLOCK, frames - start);
        float* first = mix + static_cast<size_t>(start) * MIXBINS_IN;
        for (uint32_t m = 0; m < MIXBINS_IN; ++m) {
            DspBlock& block = all.memory.Mixbin(m);
            for (uint32_t k = 0; k < count; ++k) {
                block[k] = Clamp(first[k * MIXBINS_IN + m]);
            }
        }
        for (size_t s = 0; s < all.stages.size(); ++s) {
            EffectStage& stage = all.stages[s];
            if (stage.kind == EffectKind::Reverb) {
                // Of several reverb stages just the one at reverb_index runs; the others are
                // skipped.
                if (static_cast<int64_t>(s) == all.reverb_index) {
                    RunReverbStage(stage.state, all.memory, count);
                }
            } else {
                RunStage(stage, all.memory, count);
            }
        }
        // Bins 6 to 31 are not copied back, so in the mix they keep the sound they had before the
        // effects.
        for (uint32_t m = 0; m < MIXBINS_OUT; ++m) {
            const DspBlock& block = all.memory.Mixbin(m);
            for (uint32_t k = 0; k < count; ++k) {
                first[k * MIXBINS_IN + m] = block[k];
            }
        }
    }
}

} // namespace dsound
