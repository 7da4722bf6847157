#include "launcher/jukebox/loudness.h"

#include <cmath>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "launcher/jukebox/limiter.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

using jukeboxtest::sine;

double measure(const QList<qint16>& pcm, int channels, int rate) {
    return jukebox::loudness(pcm.constData(), pcm.size() / channels, channels, rate);
}

TEST(Loudness, ReferenceValues) {
    const QList<qint16> stereo = sine(997, 1.0, 48000, 2, 10 * 48000);
    const double s = measure(stereo, 2, 48000);
    EXPECT_NEAR(s, -0.26, 0.005);
    EXPECT_NEAR(measure(sine(997, 1.0, 48000, 1, 10 * 48000), 1, 48000), s, 1e-9);

    const QList<qint16> tone = sine(997, 0.5, 44100, 2, 4 * 44100);
    EXPECT_TRUE(std::isnan(measure(tone.mid(0, 2 * 17639), 2, 44100)));           // 399.98 ms
    EXPECT_TRUE(std::isnan(measure(sine(997, 0.5, 48000, 2, 19152), 2, 48000)));  // 399 ms
    EXPECT_FALSE(std::isnan(measure(sine(997, 0.5, 48000, 2, 19200), 2, 48000))); // 400 ms

    QList<qint16> withSilence = tone;
    withSilence.resize(tone.size() + 60 * 44100 * 2, 0);
    EXPECT_NEAR(measure(withSilence, 2, 44100), measure(tone, 2, 44100), 0.2);

    EXPECT_TRUE(std::isnan(measure(QList<qint16>(2 * 48000, 0), 2, 48000)));
    EXPECT_TRUE(std::isnan(measure(sine(997, 0.00001, 48000, 2, 48000), 2, 48000))); // < -70
    EXPECT_TRUE(std::isnan(jukebox::loudness(stereo.constData(), 48000, 0, 48000)));
    EXPECT_TRUE(std::isnan(jukebox::loudness(stereo.constData(), 48000, 2, 9)));
}

// The tool's meter uses the tabulated filter: ours reads 0.26 LU lower at 997 Hz, at any level.
TEST(Loudness, AgreesWithTheToolsMeterUpToTheShelfOffset) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    static const QRegularExpression integrated(QStringLiteral(R"(I:\s+(-?[0-9.]+) LUFS)"));
    for (int channels : {1, 2}) {
        for (double level : {1.0, 0.5, 0.1, 0.02}) {
            const QList<qint16> pcm = sine(997, level, 48000, channels, 6 * 48000);
            const QString path = dir.filePath(QStringLiteral("tone.wav"));
            ASSERT_TRUE(jukeboxtest::writeWav(path, pcm, channels, 48000));
            const QString filter =
                channels == 1 ? QStringLiteral("ebur128=dualmono=true") : QStringLiteral("ebur128");
            const jukeboxtest::ToolRun run = jukeboxtest::runFfmpeg(
                {QStringLiteral("-nostats"), QStringLiteral("-i"), path, QStringLiteral("-af"),
                 filter, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
            ASSERT_TRUE(run.ok) << run.err.toStdString();
            const QString err = QString::fromUtf8(run.err);
            QRegularExpressionMatch found;
            // The summary is the last "I:" line.
            for (const QRegularExpressionMatch& m : integrated.globalMatch(err)) {
                found = m;
            }
            ASSERT_TRUE(found.hasMatch()) << err.toStdString();
            const double tool = found.captured(1).toDouble();
            EXPECT_NEAR(measure(pcm, channels, 48000), tool - 0.26, 0.1)
                << channels << " channels, level " << level;
        }
    }
}

TEST(Limiter, HoldsPeaksUnderTheCeiling) {
    // -3 dBFS tone with one sharp peak, raised by 6 dB.
    const int rate = 48000;
    QList<qint16> pcm = sine(220, std::pow(10.0, -3.0 / 20) * 0.5, rate, 2, rate);
    const qint64 peakFrame = rate / 2;
    const qint16 peak = qint16(std::lround(std::pow(10.0, -3.0 / 20) * 32767));
    pcm[peakFrame * 2] = peak;
    pcm[peakFrame * 2 + 1] = qint16(-peak);
    const QList<qint16> input = pcm;
    jukebox::applyGain(pcm, 2, rate, 6.0);
    int top = 0;
    for (qint16 v : pcm) {
        top = std::max(top, std::abs(int(v)));
    }
    EXPECT_LE(top, 29204);
    EXPECT_GE(top, 29000); // the peak itself is brought to the ceiling
    const double g = std::pow(10.0, 6.0 / 20);
    // The applied gain near a frame, read where the tone is large (not at a zero crossing).
    auto gainAt = [&](qint64 frame) {
        qint64 best = frame;
        for (qint64 f = frame - 120; f <= frame + 120; ++f) {
            if (f != peakFrame && std::abs(int(input[f * 2])) > std::abs(int(input[best * 2]))) {
                best = f;
            }
        }
        return std::abs(int(pcm[best * 2])) / double(std::abs(int(input[best * 2]))) / g;
    };
    // Far from the peak the full gain applies; the look-ahead lowers it before the peak (5 ms =
    // 240 frames) and it recovers after, with the 200 ms release.
    EXPECT_NEAR(gainAt(rate / 8 + 3), 1.0, 0.01);
    const int L = rate / 200;
    EXPECT_LT(pcm[(peakFrame - L / 2) * 2] * 1.0, input[(peakFrame - L / 2) * 2] * g * 0.99);
    const double soonAfter = gainAt(peakFrame + rate / 50);
    const double later = gainAt(peakFrame + rate / 5);
    EXPECT_LT(soonAfter, later);
    EXPECT_LT(later, 1.0);
    EXPECT_NEAR(gainAt(rate - 300), 1.0, 0.2);

    // Below 0.01 dB nothing changes at all, the limiter included.
    QList<qint16> loud = sine(220, 1.0, rate, 2, rate / 10);
    const QList<qint16> loudCopy = loud;
    jukebox::applyGain(loud, 2, rate, 0.005);
    EXPECT_EQ(loud, loudCopy);

    // Shorter than the look-ahead: every frame is still processed.
    QList<qint16> shortBuffer{30000, -30000, 1000, -1000, 0, 2000};
    jukebox::applyGain(shortBuffer, 2, rate, 6.0);
    EXPECT_LE(std::abs(int(shortBuffer[0])), 29204);
    EXPECT_NE(shortBuffer[5], 2000);
    EXPECT_LT(shortBuffer[5], 2000 * g);

    // Lowering needs no limiting and clamps nothing.
    QList<qint16> quiet{32767, -32768, 100, -100};
    jukebox::applyGain(quiet, 2, rate, -6.0);
    EXPECT_EQ(quiet, (QList<qint16>{16422, -16423, 50, -50}));
}

} // namespace
