#include "launcher/jukebox/sample_rounding.h"

#include <cstring>

namespace jukebox {
namespace {

constexpr int LANES = 4;
using Doubles = double __attribute__((vector_size(LANES * sizeof(double))));
using Ints = int __attribute__((vector_size(LANES * sizeof(int))));
using Longs = long long __attribute__((vector_size(LANES * sizeof(long long))));

} // namespace

// roundToSample's steps on whole vectors: the same clamp, truncation and comparisons per value.
__attribute__((target_clones("avx2", "default"))) void
roundToSamples(const double* values, qsizetype count, qint16* out) {
    qsizetype i = 0;
    for (; i + LANES <= count; i += LANES) {
        Doubles v;
        std::memcpy(&v, values + i, sizeof v);
        const Doubles low = v < -32768.0 ? Doubles{} - 32768.0 : v;
        const Doubles s = low > 32767.0 ? Doubles{} + 32767.0 : low;
        const Ints whole = __builtin_convertvector(s, Ints);
        const Doubles rest = s - __builtin_convertvector(whole, Doubles);
        // A true comparison is all ones (-1).
        const Longs up = rest >= 0.5;
        const Longs down = rest <= -0.5;
        const Ints rounded =
            whole - __builtin_convertvector(up, Ints) + __builtin_convertvector(down, Ints);
        for (int lane = 0; lane < LANES; ++lane) {
            out[i + lane] = qint16(rounded[lane]);
        }
    }
    for (; i < count; ++i) {
        out[i] = roundToSample(values[i]);
    }
}

} // namespace jukebox
