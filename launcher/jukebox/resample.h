#pragma once

// Channel and sample-rate conversion of interleaved 16-bit PCM with a windowed-sinc filter.

#include <QList>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace jukebox {

constexpr int SINC_PHASES = 1024;
constexpr int SINC_TAPS = 32;

// Row p (p / 1024 of the way between two source frames) holds 32 taps for source frames
// -15 ... +16 around the position; each row sums to 1.
using SincTable = std::vector<float>;

// Converts to dstChannels at dstRate (both channel counts >= 1, both rates > 0). More channels
// repeat the last source channel; stereo or more to mono averages channels 0 and 1.
QList<qint16> resample(const QList<qint16>& pcm, int srcChannels, int srcRate, int dstChannels,
                       int dstRate);

// A block of converted output: whole frames of interleaved values.
using BlockSink = std::function<void(const qint16* values, qint64 count)>;

// The same conversion handed to sink one block at a time, for callers that keep another form
// of the result; returns the output's frame count (0 on invalid arguments).
qint64 resampleBlocks(const QList<qint16>& pcm, int srcChannels, int srcRate, int dstChannels,
                      int dstRate, const BlockSink& sink);

// resample into *out, whose storage is reused when it is large enough.
void resampleInto(const QList<qint16>& pcm, int srcChannels, int srcRate, int dstChannels,
                  int dstRate, QList<qint16>* out);

// The table for cutoff (a fraction of the source Nyquist frequency, 0 < cutoff <= 1), built on
// first use and kept for the life of the process; safe to read from any thread without a lock.
const SincTable& sincTable(double cutoff);

} // namespace jukebox
