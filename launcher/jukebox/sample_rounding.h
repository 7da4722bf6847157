#pragma once

// The one rounding of the jukebox's signal paths: lround(value) clamped to 16 bits.

#include <QtGlobal>

namespace jukebox {

// Without a library call, so that a block of them compiles to straight-line code: the clamp comes
// first (it cannot change the rounded result), then halves are taken away from zero off the
// truncated value, which is exact for every double in range.
inline qint16 roundToSample(double value) {
    const double low = value < -32768.0 ? -32768.0 : value;
    const double s = low > 32767.0 ? 32767.0 : low;
    const int whole = int(s);
    const double rest = s - double(whole);
    return qint16(whole + int(rest >= 0.5) - int(rest <= -0.5));
}

// out[i] = roundToSample(values[i]) for i < count, several at a time.
void roundToSamples(const double* values, qsizetype count, qint16* out);

} // namespace jukebox
