#pragma once

// Integrated loudness after BS.1770's gating, with the K-weighting computed by the audio EQ
// cookbook formulas at every rate. That shelf reads about 0.26 LU below the tabulated filter for
// a 1 kHz tone; the matching measures both sides with this one meter, so the offset cancels.

#include <QtGlobal>

namespace jukebox {

// LUFS of interleaved 16-bit frames, or NaN when shorter than 400 ms, silent, or all blocks at or
// below -70 LUFS. A mono signal counts as if it were heard on both stereo channels.
double loudness(const qint16* pcm, qint64 frames, int channels, int sampleRate);

} // namespace jukebox
