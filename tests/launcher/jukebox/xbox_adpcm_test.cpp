/*
 * Checks the Xbox ADPCM decoder, encoder and WAV header against hand-worked steps, against each
 * other and against the ffmpeg decoder. A block is 36 bytes per channel: a 4-byte header with a
 * whole 16-bit sample and a step index, then 32 bytes of 4-bit codes, for 64 frames. Most expected
 * sizes and offsets follow from that. The round trip uses twoTone, whose channels differ, so that
 * swapped channels would show.
 */
#include "launcher/jukebox/xbox_adpcm.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "launcher/jukebox/byte_reader.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

using jukeboxtest::snrDb;

// 44.1 kHz two-tone test signal, different in each channel.
QList<qint16> twoTone(int channels, qint64 frames) {
    // Channel 0 carries 440 and 3150 Hz, channel 1 carries 550 and 2650 Hz. The amplitudes add up
    // to 0.70 at most, so the samples cannot overflow.
    QList<qint16> pcm(frames * channels);
    for (qint64 f = 0; f < frames; ++f) {
        const double t = double(f) / 44100.0;
        for (int c = 0; c < channels; ++c) {
            const double v = 0.45 * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) * t) +
                             0.25 * std::sin(2 * std::numbers::pi * (3150.0 - 500 * c) * t);
            pcm[f * channels + c] = qint16(std::lround(v * 32767));
        }
    }
    return pcm;
}

TEST(XboxAdpcm, DecodesTheSpecifiedStep) {
    // One mono block: header sample 0, step index 0; codes 7, 0, 15, then zeros.
    QByteArray block(36, '\0');
    block[4] = char(0x07); // code 0 = 7 (low nibble), code 1 = 0
    block[5] = char(0x0F); // code 2 = 15
    const QList<qint16> pcm = jukebox::decodeXboxAdpcm(block.constData(), block.size(), 1);
    // The first frame is the header's own sample and the codes follow from frame 1 on, so of the
    // 64 codes in the block only 63 are heard.
    ASSERT_EQ(pcm.size(), 64);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_EQ(pcm[1], 11);  // step 7: 0 + 1 + 3 + 7
    EXPECT_EQ(pcm[2], 13);  // step 16 (index 8): + 2
    EXPECT_EQ(pcm[3], -12); // step 14 (index 7): - (1 + 3 + 7 + 14)
}

TEST(XboxAdpcm, BlockCountsAndClampedIndex) {
    QByteArray data(72, '\0');
    // An incomplete block is dropped: 71 mono bytes hold one block of 36, and 72 hold two. The
    // same 72 bytes in stereo are one block of 64 frames, again 128 samples.
    EXPECT_EQ(jukebox::decodeXboxAdpcm(data.constData(), 71, 1).size(), 64);
    EXPECT_EQ(jukebox::decodeXboxAdpcm(data.constData(), 72, 1).size(), 128);
    EXPECT_EQ(jukebox::decodeXboxAdpcm(data.constData(), 72, 2).size(), 128);
    EXPECT_TRUE(jukebox::decodeXboxAdpcm(data.constData(), 72, 0).isEmpty());

    // Every code is 1, so each step depends on the step index and a wrong index changes the
    // output. Byte 2 of the header is that index.
    QByteArray high(36, '\x11');
    jukebox::writeU16(high, 0, 1000);
    high[3] = 0;
    QByteArray clamped = high;
    high[2] = char(88);
    // 200 is above the highest index, 88, and negative as a signed char. Equal output shows that
    // it is read as unsigned and then limited to 88.
    clamped[2] = char(200);
    EXPECT_EQ(jukebox::decodeXboxAdpcm(clamped.constData(), 36, 1),
              jukebox::decodeXboxAdpcm(high.constData(), 36, 1));

    // The encoder also works in whole blocks: of 100 samples it keeps 64, and 63 are too few for
    // any block.
    EXPECT_EQ(jukebox::encodeXboxAdpcm(QList<qint16>(100, 5), 1).size(), 36);
    EXPECT_TRUE(jukebox::encodeXboxAdpcm(QList<qint16>(63, 5), 1).isEmpty());
}

TEST(XboxAdpcm, EncoderHeadersAndRoundTrip) {
    const QList<qint16> pcm = twoTone(2, 44100);
    const QByteArray encoded = jukebox::encodeXboxAdpcm(pcm, 2);
    // 44100 / 64 is 689 whole blocks, which leaves the last four frames out. The comparison below
    // cuts the source to the decoded length for that reason.
    const qint64 blocks = 44100 / 64;
    ASSERT_EQ(encoded.size(), blocks * 72);
    // The stereo block starts with one 4-byte header per channel, so the step index bytes are at 2
    // and 6.
    EXPECT_EQ(encoded[2], 0); // the first block of every channel starts at step index 0
    EXPECT_EQ(encoded[6], 0);
    const QList<qint16> decoded = jukebox::decodeXboxAdpcm(encoded.constData(), encoded.size(), 2);
    ASSERT_EQ(decoded.size(), blocks * 64 * 2);
    for (qint64 b = 0; b < blocks; ++b) { // every block header holds its frame exactly
        for (int c = 0; c < 2; ++c) {
            // A stereo block decodes to 64 * 2 = 128 samples, and its first frame comes straight
            // from the headers without loss.
            ASSERT_EQ(decoded[b * 128 + c], pcm[b * 128 + c]);
        }
    }
    // Measured 33.2 dB on this signal; a layout or step fault drops far below.
    const double snr = snrDb(pcm.mid(0, decoded.size()), decoded);
    std::printf("ADPCM round trip SNR: %.1f dB\n", snr);
    EXPECT_GT(snr, 30.0);

    const QList<qint16> constant(64 * 8, -1234);
    const QList<qint16> back =
        jukebox::decodeXboxAdpcm(jukebox::encodeXboxAdpcm(constant, 1).constData(), 36 * 8, 1);
    // Only the first sample of each block is compared, because it is stored whole while the codes
    // after it approximate.
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(back[b * 64], -1234);
    }
}

TEST(XboxAdpcm, WavHeaderBytes) {
    const QByteArray h = jukebox::xboxAdpcmWavHeader(2, 44100, 3600, true);
    ASSERT_EQ(h.size(), 48);
    EXPECT_EQ(h.left(4), QByteArray("RIFF"));
    // The size field counts the whole file, header included: 3600 + 48. The short form below gives
    // 3600 + 40 in the same way.
    EXPECT_EQ(jukebox::readU32(h, 4), 3648u);
    EXPECT_EQ(h.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(jukebox::readU32(h, 16), 20u);
    EXPECT_EQ(jukebox::readU16(h, 20), 0x69);
    EXPECT_EQ(jukebox::readU16(h, 22), 2);
    EXPECT_EQ(jukebox::readU32(h, 24), 44100u);
    // Bytes per second are 44100 * 72 / 64 = 49612.5, cut to a whole number.
    EXPECT_EQ(jukebox::readU32(h, 28), 49612u);
    EXPECT_EQ(jukebox::readU16(h, 32), 72);
    EXPECT_EQ(jukebox::readU16(h, 34), 4);
    EXPECT_EQ(jukebox::readU16(h, 36), 2);
    EXPECT_EQ(jukebox::readU16(h, 38), 64);
    EXPECT_EQ(h.mid(40, 4), QByteArray("data"));
    EXPECT_EQ(jukebox::readU32(h, 44), 3600u);
    const QByteArray shortForm = jukebox::xboxAdpcmWavHeader(2, 44100, 3600, false);
    EXPECT_EQ(shortForm.size(), 40);
    EXPECT_EQ(jukebox::readU32(shortForm, 4), 3640u);
    // Apart from the size field at 4 the short form equals the first 40 bytes of the long one; it
    // just ends before the data chunk.
    EXPECT_EQ(shortForm, h.left(40).replace(4, 4, shortForm.mid(4, 4)));
}

// The tool's IMA decoder is a loose oracle: it yields 65 frames per block (code 63's output
// too) and rounds the step differently, so it must agree closely, not exactly.
TEST(XboxAdpcm, AgreesWithTheToolsDecoder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int channels : {1, 2}) {
        const QList<qint16> pcm = twoTone(channels, 64 * 300);
        const QByteArray data = jukebox::encodeXboxAdpcm(pcm, channels);
        const QString path = dir.filePath(QStringLiteral("adpcm%1.wav").arg(channels));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jukebox::xboxAdpcmWavHeader(channels, 44100, quint32(data.size()), true));
        file.write(data);
        // The file is closed before the tool runs, so that buffered bytes have reached the disk.
        file.close();
        QString error;
        const QList<qint16> tool = jukeboxtest::toolDecode(path, &error);
        // The tool's error text is shown with a wrong size, since a failed decode returns an empty
        // list and ends up here.
        ASSERT_EQ(tool.size(), 300 * 65 * channels) << error.toStdString();
        QList<qint16> toolFrames;
        for (qint64 f = 0; f < tool.size() / channels; ++f) {
            // Skips the 65th frame of each block, frames 64, 129 and so on, which leaves the 64
            // frames per block that our decoder gives.
            if (f % 65 != 64) {
                for (int c = 0; c < channels; ++c) {
                    toolFrames.append(tool[f * channels + c]);
                }
            }
        }
        const QList<qint16> ours =
            jukebox::decodeXboxAdpcm(data.constData(), data.size(), channels);
        ASSERT_EQ(ours.size(), toolFrames.size());
        int worst = 0;
        for (qsizetype i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(ours[i] - toolFrames[i]));
        }
        // Two limits work together: the largest single difference catches one bad sample, and the
        // ratio catches a small error spread over the whole signal.
        EXPECT_LE(worst, 32) << channels;
        EXPECT_GT(snrDb(ours, toolFrames), 60.0) << channels;
    }
}

} // namespace
