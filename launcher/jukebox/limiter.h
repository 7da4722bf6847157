#pragma once

// Gain through a look-ahead peak limiter that holds the result at or below -1 dBFS.

#include <QList>
#include <QtGlobal>

namespace jukebox {

// Multiplies the interleaved frames in place by 10^(gainDb / 20). The gain falls ahead of a peak
// over 5 ms and recovers with a 200 ms time constant; it is never raised above the request.
// A request below 0.01 dB in magnitude leaves the samples untouched.
void applyGain(QList<qint16>& pcm, int channels, int sampleRate, double gainDb);

// Whether applyGain with gainDb would lower any frame below the plain gain (some sample times
// the gain is above the ceiling); when not, it only scales the samples.
bool limiterEngages(const QList<qint16>& pcm, double gainDb);

} // namespace jukebox
