/*
 * Runs decodeFile on real audio files made by ffmpeg, on plain text, on truncated and damaged
 * files, and on playlists posing as songs. A successful call gives the rate, the channel count and
 * interleaved 16-bit values, which are checked for length, content or loudness. A failed call must
 * give one of a fixed set of texts, which isDecodeErrorText recognizes. Each test works in its own
 * temporary folder, so files with the same name in different tests do not meet.
 */
#include "launcher/jukebox/decode_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/launcher/jukebox/test_support.h"

namespace {

// One encoding to try: the extension names the file, and the encoder list holds ffmpeg's output
// arguments. The lossless flag decides between an exact comparison and one with tolerances.
struct Format {
    const char* extension;
    QStringList encoder;
    bool lossless;
};

// The bar separates the channels: 440 Hz at 0.5 on the left and 660 Hz at 0.4 on the right. The
// different levels set the loudness expected of lossy formats below.
const QString STEREO_SIGNAL = QStringLiteral("0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)");

QList<Format> formats() {
    return {
        {"m4a", {"-c:a", "aac", "-b:a", "128k"}, false},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, false},
        {"wav", {"-c:a", "pcm_s16le"}, true},
        {"flac", {"-c:a", "flac"}, true},
        {"ogg", {"-c:a", "libvorbis"}, false},
        {"opus", {"-c:a", "libopus"}, false},
        {"wma", {"-c:a", "wmav2", "-f", "asf"}, false},
        {"aac", {"-c:a", "aac", "-f", "adts"}, false},
        {"webm", {"-c:a", "libopus"}, false},
        {"mp4", {"-c:a", "aac"}, false},
        {"wv", {"-c:a", "wavpack"}, true},
        {"aif", {"-c:a", "pcm_s16be", "-f", "aiff"}, true},
    };
}

// The Part's texts, any file name, any code.
bool isDecodeErrorText(const QString& text) {
    // The pattern is static so that it is compiled once, and it is anchored at both ends so that
    // extra text around a message fails. The two raw strings join into one, which is why the first
    // ends with a blank.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(cannot open .+ \([0-9a-f]{8}\)|no decoder for .+ \([0-9a-f]{8}\)|.+ decodes to an )"
        R"(unexpected format|.+ could not be decoded \([0-9a-f]{8}\)|.+ holds no audio)$)"));
    return pattern.match(text).hasMatch();
}

class DecodeFile : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to a folder that
    // was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(DecodeFile, EveryFormatDecodesToItsDuration) {
    constexpr double SECONDS = 3.0;
    for (const Format& format : formats()) {
        const QString file = path(QStringLiteral("song.%1").arg(format.extension));
        QString toolError;
        ASSERT_TRUE(jukeboxtest::makeSignalFile(file, STEREO_SIGNAL, 44100, SECONDS, format.encoder,
                                                &toolError))
            << format.extension << ": " << toolError.toStdString();
        int rate = 0;
        int channels = 0;
        QList<qint16> pcm;
        QString error;
        // The limit of 600 s is far above the 3 s of signal, so it cannot shorten the result.
        ASSERT_TRUE(jukebox::decodeFile(file, &rate, &channels, &pcm, &error, 600))
            << format.extension << ": " << error.toStdString();
        EXPECT_EQ(channels, 2) << format.extension;
        // Opus is decoded at 48 kHz whatever rate went into the encoder, and the webm entry uses
        // the same codec.
        const bool opus =
            QByteArray(format.extension) == "opus" || QByteArray(format.extension) == "webm";
        EXPECT_EQ(rate, opus ? 48000 : 44100) << format.extension;
        // The values are interleaved, so one frame takes one value per channel. Three seconds at
        // 44100 Hz are 132300 frames, or 264600 values in stereo.
        const qint64 frames = pcm.size() / channels;
        if (format.lossless) {
            EXPECT_EQ(frames, qint64(SECONDS * 44100)) << format.extension;
            // Bit for bit what the tool decodes.
            EXPECT_EQ(pcm, jukeboxtest::toolDecode(file)) << format.extension;
        } else {
            // Lossy codecs work in blocks and may add padding, so the length is allowed to differ
            // by 0.1 s.
            EXPECT_NEAR(double(frames) / rate, SECONDS, 0.1) << format.extension;
            double energy = 0;
            for (qint16 v : pcm) {
                energy += double(v) * v;
            }
            // Not silence: 0.5 and 0.4 sines have an RMS near 0.32 of full scale.
            EXPECT_NEAR(std::sqrt(energy / double(pcm.size())) / 32768, 0.32, 0.04)
                << format.extension;
        }
    }
}

TEST_F(DecodeFile, BadFilesGiveTheTexts) {
    QFile text(path(QStringLiteral("notes.mp3")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("These are not the songs you are looking for.\n");
    text.close();
    // Opening for writing creates the file with no bytes, and the temporary object closes it at
    // the end of the statement.
    QFile(path(QStringLiteral("empty.flac"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(jukeboxtest::makeSignalFile(path(QStringLiteral("full.flac")), STEREO_SIGNAL, 44100,
                                            2.0, {"-c:a", "flac"}));
    QFile full(path(QStringLiteral("full.flac")));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray flac = full.readAll();
    QFile cut(path(QStringLiteral("cut.flac")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(flac.left(60)); // inside the stream header
    cut.close();
    QList<qint16> nothing;
    // This file has a valid header but no samples, so it gets as far as decoding and must report
    // the lack of audio, not a failure to open.
    ASSERT_TRUE(jukeboxtest::writeWav(path(QStringLiteral("header-only.wav")), nothing, 2, 44100));

    struct Case {
        const char* name;
        // A null prefix means that any of the known texts will do, since it is not fixed at which
        // step such a file fails.
        const char* expectPrefix;
    };
    const Case cases[] = {
        {"notes.mp3", nullptr},
        {"empty.flac", nullptr},
        {"cut.flac", nullptr},
        {"header-only.wav", "header-only.wav holds no audio"},
        {"missing.ogg", "cannot open missing.ogg ("},
    };
    for (const Case& c : cases) {
        // The odd starting values show whether a failing call has written to its outputs.
        int rate = -7;
        int channels = -7;
        QList<qint16> pcm{1, 2, 3};
        QString error;
        EXPECT_FALSE(jukebox::decodeFile(path(QString::fromUtf8(c.name)), &rate, &channels, &pcm,
                                         &error, 90))
            << c.name;
        EXPECT_TRUE(isDecodeErrorText(error)) << c.name << ": " << error.toStdString();
        // The message must name the file, so that a player with many songs can tell which one
        // failed.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.name))) << error.toStdString();
        if (c.expectPrefix) {
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.expectPrefix))) << error.toStdString();
        }
        if (error.startsWith(QStringLiteral("cannot open"))) { // before the format: untouched
            EXPECT_EQ(rate, -7);
            EXPECT_EQ(pcm, (QList<qint16>{1, 2, 3}));
        }
        // A null error pointer is allowed.
        EXPECT_FALSE(jukebox::decodeFile(path(QString::fromUtf8(c.name)), &rate, &channels, &pcm,
                                         nullptr, 90));
    }

    // Cut in the middle of its frames, a file still gives what it holds.
    cut.open(QIODevice::WriteOnly);
    // Opening for writing has emptied the file, so it now holds the first half of the encoded
    // bytes and not the 60 bytes from before.
    cut.write(flac.left(flac.size() / 2));
    cut.close();
    int rate = 0;
    int channels = 0;
    QList<qint16> pcm;
    QString error;
    // Either result is accepted. On success there must be some audio, but less than the full 2 s,
    // which would be 2 * 88200 = 176400 values. On failure the text must be a known one.
    if (jukebox::decodeFile(cut.fileName(), &rate, &channels, &pcm, &error, 0)) {
        EXPECT_GT(pcm.size(), 0);
        EXPECT_LT(pcm.size(), 2 * 88200);
    } else {
        EXPECT_TRUE(isDecodeErrorText(error)) << error.toStdString();
    }
}

TEST_F(DecodeFile, PlaylistsAndOtherContainersAreRefused) {
    // A concat script naming a real song: the decoder must not follow it.
    ASSERT_TRUE(jukeboxtest::makeSignalFile(path(QStringLiteral("real.wav")), STEREO_SIGNAL, 44100,
                                            1.0, {"-c:a", "pcm_s16le"}));
    QFile list(path(QStringLiteral("list.mp3")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The content is a script for ffmpeg's concat reader although the name says mp3, so a reader
    // that goes by content could open real.wav through it.
    list.write("ffconcat version 1.0\nfile real.wav\n");
    list.close();
    QFile hls(path(QStringLiteral("live.m4a")));
    ASSERT_TRUE(hls.open(QIODevice::WriteOnly));
    // This is the same trap as an HLS playlist under an m4a name, with the real song as its one
    // segment.
    hls.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nreal.wav\n#EXT-X-ENDLIST\n");
    hls.close();
    for (const QString& name : {QStringLiteral("list.mp3"), QStringLiteral("live.m4a")}) {
        int rate = 0;
        int channels = 0;
        QList<qint16> pcm;
        QString error;
        EXPECT_FALSE(jukebox::decodeFile(path(name), &rate, &channels, &pcm, &error, 0));
        // Values here would mean that the song named in the playlist had been decoded.
        EXPECT_TRUE(pcm.isEmpty()) << name.toStdString();
        EXPECT_TRUE(isDecodeErrorText(error)) << error.toStdString();
    }
}

TEST_F(DecodeFile, TakesTheFirstAudioStream) {
    // Video first, then a mono 22.05 kHz stream, then a richer stereo one that a "best stream"
    // choice would take.
    const QString file = path(QStringLiteral("streams.mp4"));
    // The inputs are 0 mono, 1 stereo and 2 video. The map options write them in the order 2, 0,
    // 1, so the mono stream is the first audio stream but not the first stream. The bit rates of
    // 32k and 192k make the stereo one look better.
    const jukeboxtest::ToolRun run = jukeboxtest::runFfmpeg(
        {"-f",     "lavfi",
         "-i",     "aevalsrc=0.3*sin(2*PI*440*t):s=22050:d=2",
         "-f",     "lavfi",
         "-i",     "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=44100:d=2",
         "-f",     "lavfi",
         "-i",     "color=c=red:s=64x64:d=2",
         "-map",   "2",
         "-map",   "0",
         "-map",   "1",
         "-c:a",   "aac",
         "-c:v",   "mpeg4",
         "-b:a:0", "32k",
         "-b:a:1", "192k",
         file});
    ASSERT_TRUE(run.ok) << run.err.toStdString();
    int rate = 0;
    int channels = 0;
    QList<qint16> pcm;
    QString error;
    ASSERT_TRUE(jukebox::decodeFile(file, &rate, &channels, &pcm, &error, 0))
        << error.toStdString();
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 22050);
    // With one channel the number of values equals the number of frames, so dividing by the rate
    // gives seconds.
    EXPECT_NEAR(double(pcm.size()) / 22050, 2.0, 0.1);
}

TEST_F(DecodeFile, LimitAndCancel) {
    // 91 s of 48 kHz stereo with the preview's 90 s limit: exactly 90 s of values.
    const QList<qint16> song = jukeboxtest::sine(440, 0.5, 48000, 2, 91 * 48000);
    ASSERT_TRUE(jukeboxtest::writeWav(path(QStringLiteral("long.wav")), song, 2, 48000));
    int rate = 0;
    int channels = 0;
    QList<qint16> pcm;
    QString error;
    ASSERT_TRUE(
        jukebox::decodeFile(path(QStringLiteral("long.wav")), &rate, &channels, &pcm, &error, 90));
    // The limit counts frames for all channels together: 90 * 48000 frames times 2 channels are
    // 8640000 values.
    EXPECT_EQ(pcm.size(), 8640000);
    ASSERT_TRUE(jukebox::decodeFile(path(QStringLiteral("long.wav")), &rate, &channels, &pcm,
                                    &error, 1.00001)); // trunc(48000.48) frames
    EXPECT_EQ(pcm.size(), 96000);
    // The values come from the start of the song, and they replace what the previous call left in
    // the list.
    EXPECT_EQ(pcm, song.mid(0, 96000));
    ASSERT_TRUE(
        jukebox::decodeFile(path(QStringLiteral("long.wav")), &rate, &channels, &pcm, &error, 0));
    // A limit of 0 means no limit, so all 91 s come back.
    EXPECT_EQ(pcm.size(), song.size());

    // The flag is set before the call, so the result does not depend on how fast the decoder runs.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(jukebox::decodeFile(path(QStringLiteral("long.wav")), &rate, &channels, &pcm,
                                     &error, 0, &cancel));
    // A cancelled decode returns false with the same text as a failed one, so a caller that needs
    // to tell them apart has to look at its own flag.
    EXPECT_TRUE(error.startsWith(QStringLiteral("long.wav could not be decoded (")))
        << error.toStdString();
}

TEST_F(DecodeFile, DamagedSongsNeverCrash) {
    // A fixed seed gives the same sequence of random numbers on each run.
    std::mt19937 random(4242);
    for (const char* extension : {"mp3", "flac", "ogg", "m4a", "wv"}) {
        // The list is kept in a variable because both iterators below must belong to the same
        // list; two calls of formats() would give two.
        const QList<Format> all = formats();
        const Format format = *std::find_if(all.begin(), all.end(), [&](const Format& f) {
            // QByteArray compares the characters, where two plain char pointers would compare
            // addresses.
            return QByteArray(f.extension) == extension;
        });
        const QString original = path(QStringLiteral("original.%1").arg(extension));
        ASSERT_TRUE(
            jukeboxtest::makeSignalFile(original, STEREO_SIGNAL, 44100, 1.0, format.encoder));
        QFile in(original);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        for (int round = 0; round < 12; ++round) {
            QByteArray damaged = bytes;
            for (int e = 0; e < 20; ++e) {
                // Writing to the copy detaches it from the shared data, so the next round starts
                // from the undamaged bytes again.
                damaged[random() % damaged.size()] = char(random());
            }
            const QString file = path(QStringLiteral("damaged.%1").arg(extension));
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(damaged);
            // Closing writes out what is still buffered, so that decodeFile finds the whole file.
            out.close();
            int rate = 0;
            int channels = 0;
            QList<qint16> pcm;
            QString error;
            // Damage may go unnoticed by a decoder, so success is allowed. The result then has to
            // be usable: a positive rate and channel count, and no partial frame at the end.
            if (jukebox::decodeFile(file, &rate, &channels, &pcm, &error, 600)) {
                EXPECT_GT(channels, 0);
                EXPECT_GT(rate, 0);
                EXPECT_EQ(pcm.size() % channels, 0);
            } else {
                EXPECT_TRUE(isDecodeErrorText(error)) << error.toStdString();
            }
        }
    }
}

} // namespace
