#include "launcher/jukebox/sample_rounding.h"

#include <cstring>

namespace jukebox {
namespace {

constexpr int LANES = 4;
using Doubles = double __attribute__((vector_size(LANES * sizeof(double))));
using Ints = int __attribute__((vector_size(LANES * sizeof(int))));
using Shorts = short __attribute__((vector_size(LANES * sizeof(short))));

} // namespace

// roundToSample's steps on whole vectors: the same clamp, truncation and comparisons per value,
// the halves added as whole doubles (exact) instead of as integers.
__attribute__((target_clones("avx2", "default"))) void
roundToSamples(const double* values, qsizetype count, qint16* out) {
    const Doubles one = Doubles{} + 1.0;
    const Doubles zero = {};
    qsizetype i = 0;
    for (; i + LANES <= count; i += LANES) {
        Doubles v;
        std::memcpy(&v, values + i, sizeof v);
        const Doubles low = v < -32768.0 ? zero - 32768.0 : v;
        const Doubles s = low > 32767.0 ? zero + 32767.0 : low;
        const Doubles whole = __builtin_convertvector(__builtin_convertvector(s, Ints), Doubles);
        const Doubles rest = s - whole;
        const Doubles rounded = whole + (rest >= 0.5 ? one : zero) - (rest <= -0.5 ? one : zero);
        const Shorts samples =
            __builtin_convertvector(__builtin_convertvector(rounded, Ints), Shorts);
        std::memcpy(out + i, &samples, sizeof samples);
    }
    for (; i < count; ++i) {
        out[i] = roundToSample(values[i]);
    }
}

} // namespace jukebox
