/*
 * Plays generated songs through jukebox::Preview with SDL's disk audio driver, so that the mixed
 * sound lands in a raw file the tests can read back as floats. The fixture writes two WAV songs to
 * a temporary directory and logs the stateChanged signals. A test chooses the driver through
 * environment variables, which must be set before the play() meant to use them, then runs the Qt
 * event loop for a while. At the end it compares the signal log and the recording with what should
 * have been heard.
 */
#include "launcher/jukebox/preview.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "launcher/jukebox/decode_file.h"
#include "launcher/jukebox/resample.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

using Signal = std::pair<bool, QString>;

constexpr int SONG_RATE = 44100;
constexpr int OUTPUT_RATE = 48000;

// Runs the event loop until done() holds or 10 s have passed.
template <typename Done>
bool runUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a timeout gives false and a condition met by the last
    // events still counts.
    return done();
}

// The clock starts in the capture, before the first check. Waiting goes through runUntil(), so its
// 10 s limit holds here too.
void runFor(int ms) {
    runUntil([clock =
                  [] {
                      QElapsedTimer c;
                      c.start();
                      return c;
                  }(),
              ms] { return clock.elapsed() >= ms; });
}

std::vector<float> readFloats(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // A last incomplete value is dropped: 10 bytes give 2 floats. A file that can't be opened
    // gives an empty list, as an empty file does.
    std::vector<float> values(size_t(bytes.size()) / 4);
    std::memcpy(values.data(), bytes.constData(), values.size() * 4);
    return values;
}

// Looks at samples, not frames, in the half-open range from..to, cut at the end of the data. An
// empty range counts as silent, so callers must check separately that something was recorded. The
// threshold is about three steps of a 16-bit sample.
bool silent(const std::vector<float>& values, size_t from, size_t to) {
    for (size_t i = from; i < to && i < values.size(); ++i) {
        if (std::fabs(values[i]) > 1e-4f) {
            return false;
        }
    }
    return true;
}

class PreviewTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_songA = m_dir.filePath(QStringLiteral("a.wav"));
        m_songB = m_dir.filePath(QStringLiteral("b.wav"));
        ASSERT_TRUE(jukeboxtest::writeWav(
            m_songA, jukeboxtest::randomNotes(11, 12, 1.5, SONG_RATE, 2), 2, SONG_RATE));
        ASSERT_TRUE(jukeboxtest::writeWav(
            m_songB, jukeboxtest::randomNotes(21, 22, 1.0, SONG_RATE, 2), 2, SONG_RATE));
        m_disk = m_dir.filePath(QStringLiteral("disk.raw"));
        QObject::connect(&m_preview, &jukebox::Preview::stateChanged,
                         [this](bool playing, const QString& file) {
                             m_signals.push_back({playing, file});
                         });
    }

    void useDisk() {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", m_disk.toLocal8Bit().constData(), 1);
        ::unsetenv("SDL_DISKAUDIODELAY"); // paced like a real device
    }

    QTemporaryDir m_dir;
    QString m_songA;
    QString m_songB;
    QString m_disk;
    jukebox::Preview m_preview;
    std::vector<Signal> m_signals;
};

TEST_F(PreviewTest, WithoutADeviceNothingPlaysAndTheNextPlayTriesAgain) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    m_preview.play(m_songA);
    // A play that fails to open the device must leave no trace: no signal, and no current file.
    // The same Preview is used again below, so the failure must not stick.
    EXPECT_TRUE(m_signals.empty());
    EXPECT_TRUE(m_preview.currentFile().isEmpty());

    useDisk();
    m_preview.play(m_songA);
    EXPECT_EQ(m_preview.currentFile(), m_songA);
    m_preview.stop(); // before the decode has ended: its result is dropped
    m_preview.stop(); // idle: silent
    const std::vector<Signal> expected{{true, m_songA}, {false, m_songA}};
    EXPECT_EQ(m_signals, expected);
    EXPECT_TRUE(m_preview.currentFile().isEmpty());
    // Leaves time for the abandoned decode to come back. If its result were still used, it would
    // show as a further signal or as sound in the recording.
    runFor(800);
    EXPECT_EQ(m_signals, expected);
    const std::vector<float> recorded = readFloats(m_disk);
    EXPECT_FALSE(recorded.empty());
    EXPECT_TRUE(silent(recorded, 0, recorded.size()));
}

TEST_F(PreviewTest, ASecondPlayReplacesTheFirstWhichNeverSounds) {
    useDisk();
    m_preview.play(m_songA);
    m_preview.play(m_songB);
    const std::vector<Signal> started{{true, m_songA}, {false, m_songA}, {true, m_songB}};
    // Checked before the event loop runs, so the end of A and the start of B must both be
    // signalled inside the second play().
    EXPECT_EQ(m_signals, started);
    ASSERT_TRUE(runUntil([&] { return m_signals.size() == 4; })) << "B never ended";
    EXPECT_EQ(m_signals.back(), Signal(false, m_songB));
    EXPECT_TRUE(m_preview.currentFile().isEmpty());
    runFor(300); // the device writes what the voice has mixed

    int rate = 0;
    int channels = 0;
    QList<qint16> pcm;
    ASSERT_TRUE(jukebox::decodeFile(m_songB, &rate, &channels, &pcm, nullptr, 90.0));
    const QList<qint16> at48 = jukebox::resample(pcm, channels, rate, 2, OUTPUT_RATE);
    std::vector<double> reference(size_t(at48.size()));
    for (size_t i = 0; i < reference.size(); ++i) {
        // The expected level: 16-bit samples scaled to floats and turned down to 0.8, so 16384
        // becomes 0.4.
        reference[i] = 0.8 * at48[qsizetype(i)] / 32768.0;
    }
    const std::vector<float> recorded = readFloats(m_disk);
    ASSERT_GT(recorded.size(), reference.size());

    // Align on the first sound, then search a few frames either side for the best match.
    auto firstSound = [](const auto& values) {
        size_t i = 0;
        while (i < values.size() && std::fabs(values[i]) < 1e-3) {
            ++i;
        }
        // Rounded down to an even index, the left sample of a stereo frame: 7 gives 6. Both
        // offsets are then even, and so is their difference.
        return i / 2 * 2;
    };
    const long guess = long(firstSound(recorded)) - long(firstSound(reference));
    long lag = -1;
    double best = -1.0;
    // Steps of 2 keep left on left; 128 samples are 64 frames to either side.
    for (long l = std::max(0L, guess - 128); l <= guess + 128; l += 2) {
        double dot = 0.0;
        for (size_t i = 0; i < reference.size() && size_t(l) + i < recorded.size(); ++i) {
            dot += reference[i] * recorded[size_t(l) + i];
        }
        if (dot > best) {
            best = dot;
            lag = l;
        }
    }
    ASSERT_GE(lag, 0);
    double rr = 0.0, xx = 0.0, rx = 0.0, residual = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double x = recorded[size_t(lag) + i];
        rr += reference[i] * reference[i];
        xx += x * x;
        rx += reference[i] * x;
        residual += (x - reference[i]) * (x - reference[i]);
    }
    // The correlation ignores the level, so the next check takes the level alone: rx / rr is the
    // gain that best maps the reference onto the recording. The last one bounds the remaining
    // error to 1% of the reference's energy.
    EXPECT_GT(rx / std::sqrt(rr * xx), 0.99);
    EXPECT_NEAR(rx / rr, 1.0, 0.03) << "the level is not 0.8 of the song's";
    EXPECT_LT(10 * std::log10(residual / rr), -20.0);
    // Nothing else ever sounded: silence before B and after it.
    EXPECT_TRUE(silent(recorded, 0, size_t(lag)));
    EXPECT_TRUE(silent(recorded, size_t(lag) + reference.size() + 256, recorded.size()));
}

} // namespace
