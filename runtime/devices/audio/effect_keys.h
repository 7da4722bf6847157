#pragma once

// How an effects image's DSP programs are recognised: every constant of it in one place. The
// runtime runs no DSP code; it only needs to know which of five known programs an effect is.

#include <array>
#include <cstdint>
#include <span>

namespace dsound {

enum class EffectKind : uint32_t {
    NotRecognised = 0,
    Gain = 1,
    Mixer = 2,
    Filter = 3,
    Reverb = 4,
    Crosstalk = 5,
};

namespace effect_keys {

inline constexpr std::array<uint8_t, 8> FIXED_KEY = {0x5B, 0xC3, 0x17, 0x9E,
                                                     0x62, 0xA4, 0x2D, 0xF1};
inline constexpr uint32_t SEED_HIGH = 0x9E3779B9;
inline constexpr uint32_t SEED_LOW = 0x7F4A7C15;
// Register bits whose parity enters at the top at every shift.
inline constexpr uint64_t FEEDBACK_TAPS = 0xD800000000000001ull;

// The digests of the five programs, kinds 1 to 5 in order. These are placeholders that the
// project's own test images carry: the console programs' digests can only be taken from a
// game's effects image, and until they are filled in no real image is recognised.
inline constexpr std::array<uint64_t, 5> DIGESTS = {
    0x109ce348a17c8806ull, 0xc75c13797310f0d5ull, 0x4084ed88d74e2614ull,
    0xbb394833f8ca60cfull, 0x62f81da6214919e3ull,
};

// The descrambling keystream: a 64-bit shift register started from the seed words.
class Keystream {
public:
    uint8_t Next() {
        const auto out = static_cast<uint8_t>(static_cast<uint32_t>(register_) >> 1);
        const uint64_t feedback =
            static_cast<uint64_t>(__builtin_parityll(register_ & FEEDBACK_TAPS));
        register_ = (register_ >> 1) | (feedback << 63);
        return out;
    }

private:
    uint64_t register_ = (uint64_t{SEED_HIGH} << 32) | SEED_LOW;
};

// b becomes k1 ^ (b - k1 * k2) ^ keystream, byte by byte, with k1 and k2 taken cyclically.
void Descramble(std::span<uint8_t> bytes, std::span<const uint8_t, 8> first,
                std::span<const uint8_t, 8> second);

// 64-bit FNV-1a in which bytes 4 to 7 take part only in the multiplications.
uint64_t ProgramDigest(std::span<const uint8_t> program);

EffectKind KindOfDigest(uint64_t digest);

} // namespace effect_keys
} // namespace dsound
