#pragma once

// Effects images made the way the recognition reads them: scrambled placeholder programs whose
// digests are the recognised ones, a scrambled key table, and state segments.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "runtime/devices/audio/effect_keys.h"

namespace audiotest {

struct FixtureEffect {
    dsound::EffectKind kind = dsound::EffectKind::NotRecognised;
    std::vector<uint32_t> state; // the state segment's 32-bit words
};

// The program text whose digest is the kind's (any other text for NotRecognised).
std::string PlaceholderProgram(dsound::EffectKind kind);

struct ImageOptions {
    uint32_t count_a = 3; // words before the effect count
    uint32_t count_b = 5;
    bool cut_key_table = false;  // the image ends inside the key table
    uint32_t declared_count = 0; // 0: the number of effects
};

std::vector<uint8_t> BuildEffectsImage(const std::vector<FixtureEffect>& effects,
                                       const ImageOptions& options = {});

// DSP addresses and fields of state segments.
inline constexpr uint32_t MixbinAddress(uint32_t mixbin) {
    return 0x1400 + 32 * mixbin;
}
inline constexpr uint32_t FractionWord(double value) {
    return static_cast<uint32_t>(static_cast<int32_t>(value * 8388608.0)) & 0xFFFFFF;
}
inline constexpr uint32_t MIX_FLAG = 2;

// A state segment of `words` words with the given fields (byte offset, value).
std::vector<uint32_t> StateWords(std::initializer_list<std::pair<uint32_t, uint32_t>> fields,
                                 size_t words = 24);

} // namespace audiotest
