/*
 * Cuts one decoded song into an intro, a loop body and a short silence. renderLoop either takes
 * the repeat that the LoopInfo names, resampled through fitLoopLength to a whole number of ADPCM
 * blocks, or loops the stretch between the musical start and end. Both branches only cut the
 * pieces and set the crossfade's length, source and curve. The shared code after them mixes the
 * fade into the body, pads short pieces and joins intro and body, in that order, because the
 * joined copy must contain the finished body.
 */
#include "launcher/jukebox/loop_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "launcher/jukebox/resample.h"
#include "launcher/jukebox/sample_rounding.h"
#include "launcher/jukebox/xbox_adpcm.h"

namespace jukebox {
namespace {

constexpr double FIT_CUTOFF = 0.92;

// Both channels of a stereo frame: their single-precision products and their double sums.
using Floats = float __attribute__((vector_size(8)));
using Doubles = double __attribute__((vector_size(16)));

// Frames [start, start + count) clamped to the song.
QList<qint16> framesOf(const QList<qint16>& pcm, int channels, qint64 start, qint64 count) {
    // Callers make sure that channels is at least 1 before this division. A trailing partial frame
    // is not counted. Only the end of the range is cut to the song; a start outside it gives an
    // empty list.
    const qint64 frames = pcm.size() / channels;
    if (start >= frames || count <= 0 || start < 0) {
        return {};
    }
    count = std::min(count, frames - start);
    return pcm.mid(start * channels, count * channels);
}

// Fills a piece shorter than one block with zero samples. Longer pieces keep their length, so an
// intro may still end in a partial block.
void padToBlock(QList<qint16>& piece, int channels) {
    const qsizetype minimum = qsizetype(ADPCM_BLOCK_FRAMES) * channels;
    if (piece.size() < minimum) {
        piece.resize(minimum, 0);
    }
}

} // namespace

__attribute__((target_clones("avx2", "default"))) QList<qint16>
fitLoopLength(const QList<qint16>& pcm, int channels, double start, double length, qint64 count) {
    if (channels < 1 || count <= 0) {
        return {};
    }
    const qint64 frames = pcm.size() / channels;
    const SincTable& table = sincTable(FIT_CUTOFF);
    QList<qint16> out(count * channels, 0);
    const qint16* x = pcm.constData();
    qint16* o = out.data();
    // The position is worked out from i each time instead of being summed up, so rounding errors
    // do not build up over a long loop. Its fraction picks one of the SINC_PHASES filter rows, and
    // the clamp keeps that row inside the table.
    auto window = [&](qint64 i, qint64* first, const float** taps) {
        const double position = start + length / double(count) * double(i);
        const double index = std::floor(position);
        const int phase = std::clamp(int((position - index) * SINC_PHASES), 0, SINC_PHASES - 1);
        *taps = table.data() + size_t(phase) * SINC_TAPS;
        *first = qint64(index) - 15;
    };
    auto inside = [frames](qint64 first) { return first >= 0 && first + SINC_TAPS <= frames; };
    // Near the song's ends a window is cut to the frames there are.
    auto edgeFrame = [&](qint64 i) {
        qint64 first;
        const float* taps;
        window(i, &first, &taps);
        for (int c = 0; c < channels; ++c) {
            double sum = 0.0;
            for (int t = 0; t < SINC_TAPS; ++t) {
                const qint64 f = first + t;
                if (f >= 0 && f < frames) {
                    sum += double(float(x[f * channels + c]) * taps[t]);
                }
            }
            o[i * channels + c] = roundToSample(sum);
        }
    };

    qint64 i = 0;
    if (channels == 2) {
        // A block of output frames at a time: its source frames converted to floats once, then
        // four frames in flight, both channels of a frame in one register. Each sum still adds its
        // single-precision products tap by tap.
        constexpr qint64 BLOCK = 1024;
        constexpr int LANES = 4;
        std::vector<float> source;
        for (; i + BLOCK <= count; i += BLOCK) {
            qint64 first[BLOCK];
            const float* taps[BLOCK];
            for (qint64 n = 0; n < BLOCK; ++n) {
                window(i + n, &first[n], &taps[n]);
            }
            // Positions advance in a straight line, so when the first and last windows lie inside
            // the song and do not run backwards, the ones between them do too. Otherwise the whole
            // block takes the path that checks each source frame.
            if (!inside(first[0]) || !inside(first[BLOCK - 1]) || first[BLOCK - 1] < first[0]) {
                for (qint64 n = 0; n < BLOCK; ++n) {
                    edgeFrame(i + n);
                }
                continue;
            }
            const qint64 from = first[0];
            const qint64 span = first[BLOCK - 1] + SINC_TAPS - from;
            source.resize(size_t(2 * span));
            for (qint64 v = 0; v < 2 * span; ++v) {
                source[size_t(v)] = float(x[2 * from + v]);
            }
            for (qint64 n = 0; n < BLOCK; n += LANES) {
                Doubles sum[LANES] = {};
                for (int t = 0; t < SINC_TAPS; ++t) {
                    for (int lane = 0; lane < LANES; ++lane) {
                        Floats samples;
                        std::memcpy(&samples, source.data() + 2 * (first[n + lane] - from + t),
                                    sizeof samples);
                        sum[lane] += __builtin_convertvector(samples * taps[n + lane][t], Doubles);
                    }
                }
                for (int lane = 0; lane < LANES; ++lane) {
                    o[2 * (i + n + lane)] = roundToSample(sum[lane][0]);
                    o[2 * (i + n + lane) + 1] = roundToSample(sum[lane][1]);
                }
            }
        }
    }
    for (; i < count; ++i) {
        edgeFrame(i);
    }
    return out;
}

LoopPieces renderLoop(const QList<qint16>& pcm, int channels, int sampleRate,
                      const LoopInfo& info) {
    LoopPieces pieces;
    if (channels < 1 || sampleRate <= 0) {
        return pieces;
    }
    const qint64 frames = pcm.size() / channels;
    const double rate = sampleRate;
    qint64 bodyFrames = 0;
    qint64 fade = 0;
    qint64 fadeSource = 0;
    bool equalPower = true;
    bool looped = false;

    if (info.found) {
        const qint64 loopStartFrame = std::min(frames, qint64(std::llround(rate * info.loopStart)));
        // A repeat that would run past the song's last frame leaves bodyFrames at 0, which selects
        // the whole-song loop below. Otherwise the length goes to the nearest whole block, at
        // least one: 20.01 s at 44100 Hz is 882441 frames or 13788.14 blocks of 64, so the body
        // gets 13788 x 64 = 882432 frames.
        if (rate * info.loopLength + double(loopStartFrame) + 1 <= double(frames)) {
            bodyFrames = std::max<qint64>(
                ADPCM_BLOCK_FRAMES,
                std::llround(rate * info.loopLength / ADPCM_BLOCK_FRAMES) * ADPCM_BLOCK_FRAMES);
        }
        if (bodyFrames >= ADPCM_BLOCK_FRAMES) {
            fade = std::min(
                {qint64((info.exact ? 0.06 : 1.0) * rate), loopStartFrame, bodyFrames / 4});
            // The fade's source ends on the frame just before the loop start, so the jump to the
            // body's first frame carries straight on.
            fadeSource = loopStartFrame - fade;
            // In an exact repeat both sides hold the same waveform, so linear gains that sum to 1
            // keep the level. Differing audio adds in power instead, which sine and cosine gains
            // hold steady.
            equalPower = !info.exact;
            pieces.intro = framesOf(pcm, channels, 0, loopStartFrame);
            pieces.body = fitLoopLength(pcm, channels, rate * info.loopStart,
                                        rate * info.loopLength, bodyFrames);
            looped = true;
        }
    }
    if (!looped) {
        // The whole song loops between its musical start and end.
        const qint64 startFrame = std::min(frames, qint64(rate * info.musicStart));
        qint64 endFrame = qint64(rate * info.musicEnd);
        // Keeping the end between the start and the song's length stops the differences below from
        // going negative.
        endFrame = endFrame > frames ? frames : std::max(endFrame, startFrame);
        const qint64 lead = std::min(qint64(2 * rate), (endFrame - startFrame) / 4);
        const qint64 introFrames = std::max<qint64>(lead, ADPCM_BLOCK_FRAMES);
        const qint64 bodyStart = startFrame + introFrames;
        const qint64 span = endFrame - bodyStart;
        // Rounding down drops up to 63 frames at the end. When nothing is left the body stays
        // empty, the crossfade is skipped and padToBlock makes it one block of silence.
        bodyFrames = span > 0 ? span / ADPCM_BLOCK_FRAMES * ADPCM_BLOCK_FRAMES : 0;
        fade = std::min(lead, bodyFrames / 2);
        // Once lead reaches 64 frames it is the length of both intro and fade, so the source ends
        // exactly where the body starts.
        fadeSource = startFrame;
        equalPower = true;
        pieces.intro = framesOf(pcm, channels, startFrame, introFrames);
        pieces.body = framesOf(pcm, channels, bodyStart, bodyFrames);
    }

    // Crossfade the body's last fade frames into the audio that precedes its start.
    const qint64 haveBody = pieces.body.size() / channels;
    if (bodyFrames > 0 && fade > 0 && haveBody >= fade) {
        const qint16* song = pcm.constData();
        qint16* body = pieces.body.data();
        for (qint64 n = 0; n < fade; ++n) {
            const double u = (double(n) + 0.5) / double(fade);
            const double in = equalPower ? std::sin(u * std::numbers::pi / 2) : u;
            const double out = equalPower ? std::cos(u * std::numbers::pi / 2) : 1.0 - u;
            const qint64 target = haveBody - fade + n;
            const qint64 source = fadeSource + n;
            for (int c = 0; c < channels; ++c) {
                const double from =
                    source >= 0 && source < frames ? song[source * channels + c] : 0;
                const double mixed = body[target * channels + c] * out + from * in;
                // Equal-power gains sum to about 1.41 at the middle of the fade, so two loud
                // samples can leave the 16-bit range.
                body[target * channels + c] =
                    qint16(std::clamp<long>(std::lround(mixed), -32768, 32767));
            }
        }
    }

    padToBlock(pieces.intro, channels);
    padToBlock(pieces.body, channels);
    pieces.introAndBody = pieces.intro + pieces.body;
    // A tenth of a second rounded down to whole blocks: 44100 / 640 = 68 blocks, or 4352 frames.
    const qint64 silenceFrames =
        sampleRate < 1280 ? ADPCM_BLOCK_FRAMES
                          : std::max<qint64>(ADPCM_BLOCK_FRAMES, qint64(sampleRate / 640) * 64);
    pieces.silence = QList<qint16>(silenceFrames * channels, 0);
    return pieces;
}

} // namespace jukebox
