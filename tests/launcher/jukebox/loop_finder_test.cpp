/*
 * Checks the search for a repeated passage in a song, using generated songs whose intro, repeats
 * and ending have known lengths. The first tests go through findLoop and the text describeLoop
 * makes of its result. The last one tests the steps beneath on plain signals: window similarity,
 * levels, spectral frames and the Fourier transform.
 */
#include "launcher/jukebox/loop_finder.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/launcher/jukebox/test_support.h"

namespace {

using jukeboxtest::randomNotes;

constexpr int A = 11025; // analysis rate

// 7 s intro, a 20 s passage three times, 3 s outro.
QList<qint16> repeatingSong(int rate, int channels, bool exact) {
    // The passes share their first argument. With exact set they share the second too and are
    // identical; otherwise it is 10, 11 and 12, which gives passes that are alike but differ in
    // their samples. The song lasts 7 + 3 x 20 + 3 = 70 s.
    QList<qint16> song = randomNotes(1, 1, 7.0, rate, channels);
    for (quint32 pass = 0; pass < 3; ++pass) {
        song += randomNotes(2, exact ? 2 : 10 + pass, 20.0, rate, channels);
    }
    song += randomNotes(3, 3, 3.0, rate, channels);
    return song;
}

TEST(FindLoop, ExactRepeat) {
    const jukebox::LoopInfo info = jukebox::findLoop(repeatingSong(44100, 2, true), 2, 44100);
    ASSERT_TRUE(info.found);
    EXPECT_TRUE(info.exact);
    // The length may be off by one sample at the analysis rate, about 0.09 ms, although the song
    // itself is at 44100 Hz.
    EXPECT_NEAR(info.loopLength, 20.0, 1.0 / A);
    EXPECT_NEAR(info.loopStart, 7.1, 0.06);
    EXPECT_EQ(info.musicStart, 0.0);
    EXPECT_NEAR(info.musicEnd, 70.0, 0.4);
    const QString text = jukebox::describeLoop(info);
    EXPECT_TRUE(text.startsWith(QStringLiteral("loop 20.00 s from "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" (exact)"))) << text.toStdString();
}

TEST(FindLoop, MusicalRepeat) {
    const jukebox::LoopInfo info = jukebox::findLoop(repeatingSong(A, 1, false), 1, A);
    ASSERT_TRUE(info.found);
    EXPECT_FALSE(info.exact);
    EXPECT_NEAR(info.loopLength, 20.0, 0.2);
    EXPECT_TRUE(jukebox::describeLoop(info).endsWith(QStringLiteral(" (musical)")));
}

TEST(FindLoop, NoRepeatAndShortSongs) {
    const jukebox::LoopInfo none = jukebox::findLoop(randomNotes(9, 9, 60.0, A, 1), 1, A);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(jukebox::describeLoop(none),
              QStringLiteral("no repeat: the whole song loops, 0.0 s to 60.0 s"));

    // A passage repeated within 20 s is too short to search.
    QList<qint16> shortSong = randomNotes(4, 4, 10.0, A, 1);
    // Doubling the 10 s passage gives 20 s in all.
    shortSong += shortSong;
    EXPECT_FALSE(jukebox::findLoop(shortSong, 1, A).found);

    // Silent until 3.2 s.
    QList<qint16> late(qsizetype(3.2 * A), 0);
    // The silence is 35280 samples, exactly 8 windows of 4410 (0.4 s), which is why the start can
    // be checked to 1e-9.
    late += randomNotes(5, 5, 20.0, A, 1);
    const jukebox::LoopInfo lateInfo = jukebox::findLoop(late, 1, A);
    EXPECT_NEAR(lateInfo.musicStart, 3.2, 1e-9);
    // 43 characters reach just past the first digit of the end time, near 23 s, so the exact end
    // is left open.
    EXPECT_EQ(jukebox::describeLoop(lateInfo).left(43),
              QStringLiteral("no repeat: the whole song loops, 3.2 s to 2"));

    // Nothing above -45 dB: the music starts at 0 and spans the whole song.
    const jukebox::LoopInfo quiet = jukebox::findLoop(QList<qint16>(5 * A, 3), 1, A);
    // A constant 3 out of 32768 is about -81 dB.
    EXPECT_EQ(quiet.musicStart, 0.0);
    EXPECT_NEAR(quiet.musicEnd, 4.8, 1e-9); // 12 whole 0.4 s windows
    EXPECT_FALSE(jukebox::findLoop({}, 2, 44100).found);
}

TEST(FindLoop, TrailingSilenceEndsTheMusic) {
    QList<qint16> song = randomNotes(6, 6, 30.0, A, 1);
    // Adds 10 s of zeros, so the file lasts 40 s but its music 30 s.
    song.resize(song.size() + 10 * A, 0);
    const jukebox::LoopInfo info = jukebox::findLoop(song, 1, A);
    EXPECT_NEAR(info.musicEnd, 30.0, 0.4);
    // Counted from 0, word 9 of the "no repeat" text is the end time.
    EXPECT_NEAR(jukebox::describeLoop(info).section(QLatin1Char(' '), 9, 9).toDouble(), 30.0, 0.41);
}

TEST(LoopAnalysis, Primitives) {
    std::vector<float> signal(3 * A);
    for (size_t i = 0; i < signal.size(); ++i) {
        signal[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * double(i) / A));
    }
    EXPECT_NEAR(jukebox::windowSimilarity(signal, 100, 100, 5000), 1.0, 1e-9);
    // Two silent windows are equal, yet they count as 0, not as a perfect match.
    EXPECT_EQ(jukebox::windowSimilarity(std::vector<float>(1000, 0.0f), 0, 10, 100), 0.0);
    // A window starting before the signal, one running 5 samples past its end and one of zero
    // length all give 0.
    EXPECT_EQ(jukebox::windowSimilarity(signal, -1, 0, 10), 0.0);
    EXPECT_EQ(jukebox::windowSimilarity(signal, 0, qint64(signal.size()) - 5, 10), 0.0);
    EXPECT_EQ(jukebox::windowSimilarity(signal, 0, 10, 0), 0.0);

    // 0.05 s is 551.25 samples, cut to 551, and a partial window at the end is dropped: 33075 /
    // 551 gives 60.
    EXPECT_EQ(jukebox::levelsDb(signal, 0.05).size(), signal.size() / 551);
    const std::vector<double> levels = jukebox::levelsDb(signal, 0.4);
    ASSERT_EQ(levels.size(), signal.size() / 4410);
    EXPECT_NEAR(levels[0], 10 * std::log10(0.045), 0.01); // mean square of a 0.3 sine
    // Silence has a floor of -180 dB instead of minus infinity.
    EXPECT_NEAR(jukebox::levelsDb(std::vector<float>(4410, 0.0f), 0.4)[0], -180.0, 1e-9);

    int frames = -1;
    const std::vector<float> spectra = jukebox::spectralFrames(signal, &frames);
    // (33075 - 2048) / 1102 + 1 = 29 frames, with 40 values per frame.
    EXPECT_EQ(frames, int((signal.size() - 2048) / 1102 + 1));
    EXPECT_EQ(spectra.size(), size_t(frames) * 40);
    // One sample short of a 2048-sample frame, so there is none.
    jukebox::spectralFrames(std::vector<float>(2047), &frames);
    EXPECT_EQ(frames, 0);

    // The transform of a unit impulse at 1 is e^(-2 pi i k / n).
    std::vector<std::complex<float>> data(2048);
    data[1] = 1.0f;
    jukebox::fft(data);
    for (int k : {0, 1, 300, 1024, 2047}) {
        const double angle = -2 * std::numbers::pi * k / 2048;
        EXPECT_NEAR(data[k].real(), std::cos(angle), 1e-4) << k;
        EXPECT_NEAR(data[k].imag(), std::sin(angle), 1e-4) << k;
    }
}

} // namespace
