/*
 * Descrambles bytes with two cyclic keys and a keystream, and identifies an effect program by
 * looking up its digest in a fixed table.
 */
#include "runtime/devices/audio/effect_keys.h"

namespace dsound::effect_keys {

void Descramble(std::span<uint8_t> bytes, std::span<const uint8_t, 8> first,
                std::span<const uint8_t, 8> second) {
    Keystream stream;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t k1 = first[i % 8];
        const uint8_t k2 = second[i % 8];
        // The subtraction wraps at 256: b 0x10 with keys 3 and 5 gives 0x10 - 0x0F = 1, then 3 ^ 1
        // = 2 before the keystream.
        bytes[i] =
            static_cast<uint8_t>(k1 ^ static_cast<uint8_t>(bytes[i] - k1 * k2) ^ stream.Next());
    }
}

uint64_t ProgramDigest(std::span<const uint8_t> program) {
    constexpr uint64_t OFFSET_BASIS = 0xcbf29ce484222325ull;
    constexpr uint64_t PRIME = 0x100000001b3ull;
    uint64_t hash = OFFSET_BASIS;
    for (size_t i = 0; i < program.size(); ++i) {
        // Programs that differ only in bytes 4 to 7 share a digest.
        if (i < 4 || i > 7) {
            hash ^= program[i];
        }
        hash *= PRIME;
    }
    return hash;
}

EffectKind KindOfDigest(uint64_t digest) {
    for (size_t k = 0; k < DIGESTS.size(); ++k) {
        if (DIGESTS[k] == digest) {
            return static_cast<EffectKind>(k + 1);
        }
    }
    return EffectKind::NotRecognised;
}

} // namespace dsound::effect_keys
