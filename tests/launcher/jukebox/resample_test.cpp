/*
 * Tests jukebox::resample() and the parts under it, from small cases worked out by hand to whole
 * signals. Channel mapping is checked at an unchanged rate, where no filter blurs the values. Rate
 * changes are checked against ideal tones and then against plainFilter(), a direct form of the
 * same filter that must agree sample for sample. The shared sinc table and the rounding to 16 bits
 * have tests of their own. Samples are interleaved, so a list holds frames times channels values.
 */
#include "launcher/jukebox/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/jukebox/sample_rounding.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

TEST(Resample, ChannelConversion) {
    // Two frames of six channels.
    const QList<qint16> six{-3, 0, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    // Going down to two channels keeps the first two and drops the rest.
    EXPECT_EQ(jukebox::resample(six, 6, 44100, 2, 44100), (QList<qint16>{-3, 0, 10, 11}));
    // Mono is the mean of the first two channels, cut towards zero: (-3 + 0) / 2 gives -1 and (10
    // + 11) / 2 gives 10.
    EXPECT_EQ(jukebox::resample(six, 6, 44100, 1, 44100), (QList<qint16>{-1, 10}));
    EXPECT_EQ(jukebox::resample({4, -9}, 1, 8000, 2, 8000), (QList<qint16>{4, 4, -9, -9}));
    // Extra output channels repeat the last input channel: the frame 1, 2 becomes 1, 2, 2.
    EXPECT_EQ(jukebox::resample({1, 2, 3, 4}, 2, 8000, 3, 8000), (QList<qint16>{1, 2, 2, 3, 4, 4}));
    EXPECT_TRUE(jukebox::resample({}, 2, 44100, 2, 48000).isEmpty());
}

TEST(Resample, LengthsAndTone) {
    const QList<qint16> in = jukeboxtest::sine(1000, 0.5, 44100, 1, 1000);
    // The length is rounded down: 1000 * 48000 / 44100 is 1088.4.
    EXPECT_EQ(jukebox::resample(in, 1, 44100, 1, 48000).size(), 1088);

    // A 1 kHz tone keeps its frequency and level through 44.1 -> 48 kHz and 48 -> 11.025 kHz.
    struct Case {
        int from;
        int to;
    };
    for (Case c : {Case{44100, 48000}, Case{48000, 11025}, Case{22050, 44100}}) {
        const QList<qint16> tone = jukeboxtest::sine(1000, 0.5, c.from, 2, c.from);
        const QList<qint16> out = jukebox::resample(tone, 2, c.from, 2, c.to);
        // Made directly at the target rate and starting at the same phase, so a delay, a wrong
        // level or a wrong frequency in the output would all lower the ratio.
        const QList<qint16> ideal = jukeboxtest::sine(1000, 0.5, c.to, 2, out.size() / 2);
        // Away from the edges, where the filter is not renormalised.
        const qsizetype edge = 64;
        // The edge counts values, so 32 stereo frames are left out at either end. A ratio of 40 dB
        // means an error of 1% of the tone's amplitude.
        const double snr = jukeboxtest::snrDb(ideal.mid(edge, out.size() - 2 * edge),
                                              out.mid(edge, out.size() - 2 * edge));
        EXPECT_GT(snr, 40.0) << c.from << " -> " << c.to;
    }
}

TEST(Resample, OvershootIsClamped) {
    QList<qint16> square(4000);
    for (qsizetype i = 0; i < square.size(); ++i) {
        // Full-scale halves of 50 samples each, the hardest case: the filter rings at the jumps
        // and goes beyond the 16-bit range.
        square[i] = (i / 50) % 2 ? -32768 : 32767;
    }
    const QList<qint16> out = jukebox::resample(square, 1, 22050, 1, 44100);
    ASSERT_EQ(out.size(), 8000);
    int top = 0;
    for (qsizetype i = 200; i < out.size() - 200; ++i) {
        // Mid-way through each half the sign is the input's: nothing wrapped.
        if ((i % 100) == 50) {
            // Output i lies at input i / 2, so a half is 100 output samples long. For i = 250 the
            // input index is 125, in half number 2, which is positive. A sum that wrapped instead
            // of being clamped would have the wrong sign.
            EXPECT_EQ(out[i] > 0, ((i / 2) / 50) % 2 == 0) << i;
        }
        top = std::max<int>(top, out[i]);
    }
    EXPECT_EQ(top, 32767); // the ringing overshoot hits the clamp
}

TEST(SincTable, CachedAndNormalised) {
    const jukebox::SincTable& a = jukebox::sincTable(0.92);
    const jukebox::SincTable& b = jukebox::sincTable(0.92 + 1e-12);
    // The same address means the same cached table, so cutoffs that differ only by rounding noise
    // share one. The references must stay valid while further tables are made, since a is read
    // again below.
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &jukebox::sincTable(0.23));
    ASSERT_EQ(a.size(), size_t(1024 * 32));
    for (int p : {0, 1, 511, 1023}) {
        double sum = 0;
        for (int k = 0; k < 32; ++k) {
            // The table is flat, with 32 taps for each of 1024 phases. Taps that add up to 1 leave
            // a constant signal at its level.
            sum += a[size_t(p) * 32 + k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
    // Phase 0 is centred on tap 15.
    EXPECT_GT(a[15], a[14]);
    EXPECT_GT(a[15], a[16]);
}

} // namespace

namespace {

// The filter as one plain sum per output sample and channel, tap by tap.
QList<qint16> plainFilter(const QList<qint16>& pcm, int channels, int srcRate, int dstRate) {
    const qint64 frames = pcm.size() / channels;
    const double step = double(srcRate) / double(dstRate);
    // When the rate goes down, the cutoff shrinks with it, so tones above the new range don't fold
    // back: 48000 to 11025 gives 0.2297 * 0.92. When it goes up, the cutoff stays at 0.92.
    const jukebox::SincTable& table = jukebox::sincTable(std::min(1.0, 1.0 / step) * 0.92);
    const qint64 outFrames = qint64(double(frames) / step);
    QList<qint16> out(outFrames * channels, 0);
    for (qint64 i = 0; i < outFrames; ++i) {
        const double pos = double(i) * step;
        const qint64 base = qint64(std::floor(pos));
        // The fraction between two input samples picks the row of taps: 0.5 gives phase 512.
        const int phase =
            std::min(jukebox::SINC_PHASES - 1, int((pos - double(base)) * jukebox::SINC_PHASES));
        const float* taps = table.data() + size_t(phase) * jukebox::SINC_TAPS;
        // Puts tap 15 on the base sample, so the window runs from base - 15 to base + 16.
        const qint64 first = base - 15;
        for (int c = 0; c < channels; ++c) {
            double sum = 0.0;
            for (int k = 0; k < jukebox::SINC_TAPS; ++k) {
                // Taps beyond either end add nothing and the rest are not scaled up, so the first
                // and last samples come out weaker.
                if (first + k >= 0 && first + k < frames) {
                    sum += double(pcm[(first + k) * channels + c]) * double(taps[k]);
                }
            }
            out[i * channels + c] = qint16(std::clamp<long>(std::lround(sum), -32768, 32767));
        }
    }
    return out;
}

TEST(Resample, SameSamplesAsThePlainFilter) {
    struct Case {
        int channels, srcRate, dstRate;
        double seconds;
    };
    for (const Case& c : {Case{2, 44100, 48000, 3.0}, Case{1, 48000, 44100, 2.0},
                          Case{2, 44100, 11025, 2.0}, Case{2, 22050, 44100, 1.0},
                          Case{1, 44100, 48000, 0.0005}, Case{2, 32000, 44100, 0.001}}) {
        SCOPED_TRACE(c.srcRate);
        const QList<qint16> pcm = jukeboxtest::randomNotes(7, 3, c.seconds, c.srcRate, c.channels);
        // Equality is exact, so resample() may be reordered for speed only as long as no sample
        // changes. The last two cases have about 22 and 32 frames, so the window reaches over an
        // end throughout.
        EXPECT_EQ(jukebox::resample(pcm, c.channels, c.srcRate, c.channels, c.dstRate),
                  plainFilter(pcm, c.channels, c.srcRate, c.dstRate));
    }
}

} // namespace

// The vector rounding against lround clamped to 16 bits, on the edges of each step: halves both
// ways, the clamp bounds and beyond, values just off a half, and a count that leaves a tail.
TEST(RoundToSamples, SameAsTheOneRounding) {
    // Adding 0.5 to 0.49999999999999994 gives 1.0 in double arithmetic, so rounding by adding a
    // half and cutting would wrongly give 1. The values 2.5 and -2.5 tell rounding away from zero,
    // 3 and -3, from rounding to even.
    const std::vector<double> values = {0.0,
                                        -0.0,
                                        0.5,
                                        -0.5,
                                        1.5,
                                        -1.5,
                                        2.5,
                                        -2.5,
                                        0.49999999999999994,
                                        -0.49999999999999994,
                                        32766.5,
                                        32767.0,
                                        32767.49,
                                        32767.5,
                                        40000.0,
                                        -32767.5,
                                        -32768.0,
                                        -32768.5,
                                        -1e9,
                                        1e300,
                                        123.25,
                                        -123.75,
                                        7.0};
    std::vector<qint16> out(values.size());
    jukebox::roundToSamples(values.data(), qsizetype(values.size()), out.data());
    for (size_t i = 0; i < values.size(); ++i) {
        // Clamped before rounding, because lround() has no defined result for a value such as
        // 1e300 that doesn't fit a long.
        const long expected = std::lround(std::clamp(values[i], -32768.0, 32767.0));
        EXPECT_EQ(out[i], expected) << values[i];
        EXPECT_EQ(out[i], jukebox::roundToSample(values[i])) << values[i];
    }
}
