#include "launcher/jukebox/loop_render.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include <gtest/gtest.h>

#include "launcher/jukebox/xbox_adpcm.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

constexpr int RATE = 44100;

jukebox::LoopInfo loopAt(double start, double length, bool exact) {
    jukebox::LoopInfo info;
    info.found = true;
    info.exact = exact;
    info.loopStart = start;
    info.loopLength = length;
    return info;
}

int largestStep(const QList<qint16>& pcm, qsizetype from, qsizetype to) {
    int worst = 0;
    for (qsizetype i = from + 1; i < to; ++i) {
        worst = std::max(worst, std::abs(pcm[i] - pcm[i - 1]));
    }
    return worst;
}

TEST(RenderLoop, ExactLoopPieces) {
    const QList<qint16> song = jukeboxtest::sine(441, 0.5, RATE, 1, 15 * RATE);
    const jukebox::LoopPieces pieces = jukebox::renderLoop(song, 1, RATE, loopAt(10.0, 2.5, true));
    ASSERT_EQ(pieces.intro.size(), 441000);
    EXPECT_EQ(pieces.intro, song.mid(0, 441000));
    ASSERT_EQ(pieces.body.size(), 110272); // llround(2.5 x 44100 / 64) x 64
    EXPECT_EQ(pieces.introAndBody, pieces.intro + pieces.body);
    EXPECT_EQ(pieces.silence, QList<qint16>(4352, 0)); // (44100 / 640) x 64 frames
    // The intro is encoded as 6890 whole blocks; its last 40 frames are not in the stream.
    EXPECT_EQ(jukebox::encodeXboxAdpcm(pieces.intro, 1).size(), 6890 * 36);

    // A 2646-frame linear fade (0.06 s) from the frames just before the body's start.
    const QList<qint16> fitted = jukebox::fitLoopLength(song, 1, RATE * 10.0, RATE * 2.5, 110272);
    const qsizetype fadeStart = 110272 - 2646;
    EXPECT_EQ(pieces.body.mid(0, fadeStart), fitted.mid(0, fadeStart));
    for (qsizetype n : {0, 1000, 2645}) {
        const double u = (n + 0.5) / 2646;
        const long expected =
            std::lround(fitted[fadeStart + n] * (1 - u) + song[441000 - 2646 + n] * u);
        EXPECT_EQ(pieces.body[fadeStart + n], expected) << n;
    }
    // The seam where the game jumps back joins without a click.
    QList<qint16> seam = pieces.body.mid(pieces.body.size() - 200) + pieces.body.mid(0, 200);
    EXPECT_LE(largestStep(seam, 0, seam.size()), largestStep(pieces.body, 0, 20000) + 40);
}

TEST(RenderLoop, FadesAndFallbacks) {
    const QList<qint16> song = jukeboxtest::sine(300, 0.5, RATE, 2, 12 * RATE);

    // Musical: a 1 s equal-power fade, shortened to the intro's length.
    jukebox::LoopPieces p = jukebox::renderLoop(song, 2, RATE, loopAt(0.5, 4.0, false));
    const qint64 bodyFrames = std::llround(4.0 * RATE / 64) * 64;
    ASSERT_EQ(p.body.size(), bodyFrames * 2);
    EXPECT_EQ(p.intro.size(), qsizetype(0.5 * RATE) * 2);
    const QList<qint16> fitted =
        jukebox::fitLoopLength(song, 2, RATE * 0.5, RATE * 4.0, bodyFrames);
    const qint64 fade = RATE / 2;
    EXPECT_EQ(p.body.mid(0, (bodyFrames - fade) * 2), fitted.mid(0, (bodyFrames - fade) * 2));
    EXPECT_NE(p.body.mid((bodyFrames - fade) * 2), fitted.mid((bodyFrames - fade) * 2));
    const qint64 n = fade / 3;
    const double u = (n + 0.5) / fade;
    const qint64 at = bodyFrames - fade + n;
    EXPECT_EQ(p.body[at * 2 + 1],
              std::lround(fitted[at * 2 + 1] * std::cos(u * std::numbers::pi / 2) +
                          song[n * 2 + 1] * std::sin(u * std::numbers::pi / 2)));

    // A loop from 0 s has no fade; its intro is padded to one block.
    p = jukebox::renderLoop(song, 2, RATE, loopAt(0.0, 4.0, true));
    EXPECT_EQ(p.body, jukebox::fitLoopLength(song, 2, 0.0, RATE * 4.0, bodyFrames));
    EXPECT_EQ(p.intro, QList<qint16>(128, 0));

    // A loop whose end lies beyond the song falls back to the musical start and end.
    jukebox::LoopInfo beyond = loopAt(6.0, 8.0, true);
    beyond.musicStart = 1.0;
    beyond.musicEnd = 12.0;
    p = jukebox::renderLoop(song, 2, RATE, beyond);
    EXPECT_EQ(p.intro, song.mid(RATE * 2, 2 * RATE * 2));
}

TEST(RenderLoop, WholeSongLoop) {
    const QList<qint16> song = jukeboxtest::sine(200, 0.4, RATE, 1, 182 * RATE);
    jukebox::LoopInfo info;
    info.musicStart = 1.0;
    info.musicEnd = 181.0;
    const jukebox::LoopPieces p = jukebox::renderLoop(song, 1, RATE, info);
    EXPECT_EQ(p.intro, song.mid(RATE, 2 * RATE));
    const qint64 bodyFrames = (181 * RATE - 3 * RATE) / 64 * 64;
    ASSERT_EQ(p.body.size(), bodyFrames);
    const qint64 fade = 2 * RATE;
    EXPECT_EQ(p.body.mid(0, bodyFrames - fade), song.mid(3 * RATE, bodyFrames - fade));
    // The fade's source is the intro: the body's end turns into the music's start.
    const double u = (fade - 1 + 0.5) / fade;
    EXPECT_EQ(p.body.last(),
              std::lround(song[3 * RATE + bodyFrames - 1] * std::cos(u * std::numbers::pi / 2) +
                          song[RATE + fade - 1] * std::sin(u * std::numbers::pi / 2)));

    // A 0.5 s song still gives pieces of at least one block.
    const QList<qint16> tiny = jukeboxtest::sine(200, 0.4, RATE, 2, RATE / 2);
    jukebox::LoopInfo tinyInfo;
    tinyInfo.musicEnd = 0.5;
    const jukebox::LoopPieces t = jukebox::renderLoop(tiny, 2, RATE, tinyInfo);
    EXPECT_GE(t.intro.size(), 128);
    EXPECT_GE(t.body.size(), 128);
    EXPECT_EQ(t.body.size() % 128, 0);

    EXPECT_EQ(jukebox::renderLoop(tiny, 2, 22050, tinyInfo).silence.size(), 2176 * 2);
    EXPECT_EQ(jukebox::renderLoop(tiny, 2, 1000, tinyInfo).silence.size(), 64 * 2);
}

} // namespace
