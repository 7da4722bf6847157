/*
 * Builds small stream banks in memory, hands them with generated WAV songs to
 * jukebox::rebuildBank(), and reads the result back to compare its layout, headers and sound with
 * the bank it came from. The fixture makes the songs and the two kinds of stream: music, which a
 * song may replace, and effects, which must come through unchanged. Results pass through reread(),
 * so a bank the reader refuses also fails the test. Between them the tests cover the claiming of
 * streams, both bank versions, shared loop pieces, gain limits and reported play times.
 */
#include "launcher/jukebox/rebuild_bank.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

#include "launcher/jukebox/byte_reader.h"
#include "launcher/jukebox/loudness.h"
#include "launcher/jukebox/stream_bank.h"
#include "launcher/jukebox/stream_selection.h"
#include "launcher/jukebox/xbox_adpcm.h"
#include "tests/launcher/jukebox/bank_fixture.h"
#include "tests/launcher/jukebox/test_support.h"

namespace {

using jukebox::SongAssignment;
using jukeboxtest::FixtureStream;

constexpr int RATE = 44100;

class RebuildBank : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A stereo 44.1 kHz WAV song of a tone at the level.
    QString song(const QString& name, double level, double seconds = 4.0, double frequency = 330) {
        const QString path = m_dir.filePath(name);
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value. The file lives in the fixture's directory, and a second song of the same name
        // overwrites the first.
        EXPECT_TRUE(jukeboxtest::writeWav(
            path, jukeboxtest::sine(frequency, level, RATE, 2, qint64(seconds * RATE)), 2, RATE));
        return path;
    }

    // Three seconds of a 220 Hz tone as ADPCM. The songs use other frequencies, so a replaced
    // stream can be told from a kept one by its bytes.
    static FixtureStream music(int id, double level = 0.3, int channels = 2, int rate = RATE) {
        return {id, 0x69, channels, rate, jukeboxtest::adpcmTone(220, level, channels, rate, 3.0)};
    }

    // Format 1 instead of 0x69 is what keeps a song from being put here. The constant filler bytes
    // only need to be recognisable after copying.
    static FixtureStream effect(int id) { return {id, 1, 1, 22050, QByteArray(1000, '\x11')}; }

    QTemporaryDir m_dir;
};

// The dataOffset values in the result count from the start of the bytes passed in, so slices must
// be cut from that same array.
jukebox::StreamBank reread(const QByteArray& bytes) {
    jukebox::StreamBank bank;
    QString error;
    EXPECT_TRUE(jukebox::readBank(bytes, &bank, &error)) << error.toStdString();
    return bank;
}

// The pointer leads into the bank's own list: the bank must outlive it and must not be changed
// meanwhile. An unknown id gives nullptr.
const jukebox::BankStream* streamById(const jukebox::StreamBank& bank, int id) {
    for (const jukebox::BankStream& stream : bank.streams) {
        if (stream.id == id) {
            return &stream;
        }
    }
    return nullptr;
}

TEST_F(RebuildBank, ClaimsStreamsAndRefusesConflicts) {
    // The ids are out of order and the effect sits between music streams, so an id can't be
    // mistaken for a position in the bank.
    const QByteArray msx = jukeboxtest::buildBank(1, {music(3), effect(9), music(7), music(8)});
    const QString a = song("a.wav", 0.3);
    const QString b = song("b.wav", 0.3, 4.0, 550);
    struct Case {
        const char* name;
        QList<SongAssignment> songs;
        QList<int> replaced; // empty: the call fails with error
        QString error;
    };
    // Id -1 stands for all music streams and gives way to a song that names an id, whichever comes
    // first in the list. Two songs naming the same id are an error, while one song naming it twice
    // is not.
    const QList<Case> cases{
        {"all music streams", {{{-1}, a}}, {3, 7, 8}, {}},
        {"an id takes over all", {{{-1}, a}, {{7}, b}}, {3, 7, 8}, {}},
        {"a later all keeps an id's claim", {{{7}, b}, {{-1}, a}}, {3, 7, 8}, {}},
        {"two songs on one id", {{{7}, a}, {{7}, b}}, {}, "stream 7 is given two songs"},
        {"not music", {{{9}, a}}, {}, "stream 9 is not a music stream of the bank"},
        {"no such stream", {{{42}, a}}, {}, "stream 42 is not a music stream of the bank"},
        {"same song twice", {{{7, 7}, a}}, {7}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray out("untouched");
        QString error;
        // Seeded with a key no bank here has. After a failure it must still be there, and after a
        // success it must be gone, which shows that the map is replaced and not added to.
        QMap<int, double> times{{99, 1.0}};
        const bool ok = jukebox::rebuildBank(msx, c.songs, 600, &out, &error, nullptr, nullptr,
                                             &times, nullptr, nullptr);
        if (c.replaced.isEmpty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            // A failed call leaves the output bytes and the times as they were, so a caller never
            // sees half a result.
            EXPECT_EQ(out, QByteArray("untouched"));
            EXPECT_EQ(times.keys(), QList<int>{99});
            continue;
        }
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(times.keys(), c.replaced);
        const jukebox::StreamBank bank = reread(out);
        const jukebox::StreamBank old = reread(msx);
        for (const jukebox::BankStream& stream : bank.streams) {
            const QByteArray data = out.mid(stream.dataOffset, stream.dataSize);
            const jukebox::BankStream* before = streamById(old, stream.id);
            EXPECT_EQ(stream.offset % 2048, 0u);
            // Works both ways: a claimed stream must have new data, and an unclaimed one must keep
            // its old data byte for byte, though its place in the file may change.
            EXPECT_EQ(data != msx.mid(before->dataOffset, before->dataSize),
                      c.replaced.contains(stream.id))
                << stream.id;
        }
    }
    // Headers claiming impossible formats are no music a song could be converted for.
    for (const FixtureStream& odd : {FixtureStream{5, 0x69, 65535, RATE, QByteArray(72, '\0')},
                                     FixtureStream{5, 0x69, 2, 0x7FFFFFFF, QByteArray(72, '\0')}}) {
        // Both streams carry the music format and 72 bytes of data. The channel count of one and
        // the rate of the other are enough to refuse them, with the message a stream of another
        // format gets.
        QString oddError;
        QByteArray oddOut;
        EXPECT_FALSE(jukebox::rebuildBank(jukeboxtest::buildBank(1, {odd}), {{{5}, a}}, 600,
                                          &oddOut, &oddError, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
        EXPECT_EQ(oddError, QStringLiteral("stream 5 is not a music stream of the bank"));
    }
    // With no music stream at all, "all" names -1.
    QString error;
    QByteArray out;
    EXPECT_FALSE(jukebox::rebuildBank(jukeboxtest::buildBank(1, {effect(9)}), {{{-1}, a}}, 600,
                                      &out, &error, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(error, QStringLiteral("stream -1 is not a music stream of the bank"));
}

TEST_F(RebuildBank, VersionOneStreamsAreWholeRiffFilesAndPiecesAreShared) {
    // 5 and 6 loop the same body; 4 is the intro.
    const QByteArray msx = jukeboxtest::buildBank(1, {music(4), music(5), music(6), effect(9)});
    // One song is spread over three streams: 4 plays the intro, and 5 and 6 both play the part
    // that loops. The effect has no role and needs none.
    const QMap<int, int> roles{{4, jukebox::Intro}, {5, jukebox::LoopBody}, {6, jukebox::LoopBody}};
    QByteArray out;
    QString error;
    QMap<int, double> times;
    QList<double> gains;
    QList<jukebox::LoopInfo> loops;
    ASSERT_TRUE(jukebox::rebuildBank(msx, {{{-1}, song("a.wav", 0.3)}}, 600, &out, &error, nullptr,
                                     &gains, &times, &roles, &loops))
        << error.toStdString();
    const jukebox::StreamBank bank = reread(out);
    ASSERT_EQ(bank.streams.size(), 4);
    const jukebox::BankStream& intro = bank.streams[0];
    const jukebox::BankStream& body1 = bank.streams[1];
    const jukebox::BankStream& body2 = bank.streams[2];
    // Equal offset and size mean that the two loop streams point at one copy of the data, so the
    // file holds the body once.
    EXPECT_EQ(body1.offset, body2.offset);
    EXPECT_EQ(body1.size, body2.size);
    EXPECT_NE(intro.offset, body1.offset);
    for (const jukebox::BankStream* s : {&intro, &body1}) {
        // In version 1 the stream's size takes in a 48-byte RIFF header, and the ADPCM data
        // follows it directly.
        EXPECT_EQ(out.mid(s->offset, 48), jukebox::xboxAdpcmWavHeader(2, RATE, s->size - 48, true));
        EXPECT_EQ(s->dataSize % 72, 0u);
        // A stereo block is 72 bytes and plays 64 frames. So 72000 bytes are 1000 blocks or 64000
        // frames, about 1.45 s at 44.1 kHz.
        EXPECT_DOUBLE_EQ(times.value(s->id), (s->dataSize / 72) * 64.0 / RATE);
    }
    // The sound effect is copied unchanged to a new aligned place; the file size is set.
    const jukebox::BankStream& kept = bank.streams[3];
    // The old offset comes from the old bank, since the effect may have moved when the music
    // before it changed size.
    EXPECT_EQ(out.mid(kept.offset, kept.size), msx.mid(reread(msx).streams[3].offset, kept.size));
    EXPECT_EQ(jukebox::readU32(out, 16), quint32(out.size()));
    EXPECT_EQ(out.left(16), msx.left(16));
    // One song was given, so there is one gain and one loop entry, although three streams were
    // replaced.
    ASSERT_EQ(gains.size(), 1);
    ASSERT_EQ(loops.size(), 1);
}

TEST_F(RebuildBank, VersionTwoRelativeStreams) {
    // Stream 2 starts out relative and gets a song, 5 and 6 are relative and stay, and 8 is an
    // ordinary stream that stays. The four are read back at indexes 0 to 3.
    FixtureStream replaced = music(2);
    replaced.relative = true;
    FixtureStream kept = effect(5);
    kept.data = QByteArray(1001, '\x22'); // odd length: the next one is packed 4-aligned
    kept.relative = true;
    FixtureStream kept2 = effect(6);
    kept2.relative = true;
    const QByteArray msx = jukeboxtest::buildBank(2, {replaced, kept, kept2, music(8)});
    QByteArray out;
    QString error;
    QList<int> cleared;
    QMap<int, double> times;
    ASSERT_TRUE(jukebox::rebuildBank(msx, {{{2}, song("a.wav", 0.3)}}, 600, &out, &error, &cleared,
                                     nullptr, &times, nullptr, nullptr))
        << error.toStdString();
    // A replaced stream can't stay relative: its new data goes to an aligned place of its own, and
    // its id is reported here.
    EXPECT_EQ(cleared, QList<int>{2});
    const jukebox::StreamBank bank = reread(out);
    const jukebox::StreamBank old = reread(msx);
    EXPECT_FALSE(bank.streams[0].relative);
    EXPECT_EQ(jukebox::readU32(out, 52 + 20), 0u);
    EXPECT_EQ(bank.streams[0].dataOffset % 2048, 0u);
    // In version 2 the header is 40 bytes long and is found through headerOffset, apart from the
    // data, where version 1 has 48 bytes in front of it.
    EXPECT_EQ(out.mid(bank.streams[0].headerOffset, 40),
              jukebox::xboxAdpcmWavHeader(2, RATE, bank.streams[0].dataSize, false));
    // The kept relative streams sit right after the header area, 4-aligned.
    EXPECT_EQ(bank.streams[1].offset, 0u);
    // The first kept stream is 1001 bytes long, so the second starts at the next multiple of 4,
    // which is 1004.
    EXPECT_EQ(bank.streams[2].offset, 1004u);
    for (int i : {1, 2}) {
        EXPECT_TRUE(bank.streams[i].relative);
        // For a relative stream offset counts from the start of the relative area, while
        // dataOffset is a position in the whole file, so only dataOffset can be used to cut out
        // the bytes.
        EXPECT_EQ(out.mid(bank.streams[i].dataOffset, bank.streams[i].dataSize),
                  msx.mid(old.streams[i].dataOffset, old.streams[i].dataSize));
    }
    EXPECT_EQ(jukebox::readU32(out, 20), 2048u); // 1004 + 1000, padded
    EXPECT_EQ(out.mid(bank.streams[3].dataOffset, bank.streams[3].dataSize),
              msx.mid(old.streams[3].dataOffset, old.streams[3].dataSize));
    // Version 2 keeps the file size at byte 32, version 1 at byte 16.
    EXPECT_EQ(jukebox::readU32(out, 32), quint32(out.size()));
    EXPECT_EQ(times.keys(), QList<int>{2});
}

TEST_F(RebuildBank, LoudnessFollowsTheReplacedStreamWithinLimits) {
    struct Case {
        double streamLevel;
        double songLevel;
        double expectGain; // NaN: close to the stream's loudness
    };
    // Levels are amplitudes, so the gain wanted is about 20 * log10(stream / song). For 0.3 and
    // 0.05 that is near +15.6 dB, inside the limits. For 0.5 and 0.001 it is near +54 dB and for
    // 0.002 and 0.9 near -53 dB, so both of these end at a limit.
    const QList<Case> cases{
        {0.3, 0.05, NAN},    // raised to match
        {0.5, 0.001, 20.0},  // very quiet song: at most +20 dB
        {0.002, 0.9, -15.0}, // loud song on a quiet stream: at most -15 dB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamLevel);
        const QByteArray msx = jukeboxtest::buildBank(2, {music(1, c.streamLevel)});
        QByteArray out;
        QString error;
        QList<double> gains;
        ASSERT_TRUE(jukebox::rebuildBank(msx, {{{1}, song("s.wav", c.songLevel)}}, 600, &out,
                                         &error, nullptr, &gains, nullptr, nullptr, nullptr));
        if (std::isnan(c.expectGain)) {
            // Copied, not bound by reference: the bank that reread() returns is gone at the end of
            // the statement.
            const jukebox::BankStream before = reread(msx).streams[0];
            const jukebox::BankStream after = reread(out).streams[0];
            auto lufs = [](const QByteArray& bytes, const jukebox::BankStream& s) {
                const QList<qint16> pcm =
                    jukebox::decodeXboxAdpcm(bytes.constData() + s.dataOffset, s.dataSize, 2);
                return jukebox::loudness(pcm.constData(), pcm.size() / 2, 2, RATE);
            };
            // A tolerance of 1 is left because the tones differ in frequency and the new sound has
            // gone through ADPCM coding.
            EXPECT_NEAR(lufs(out, after), lufs(msx, before), 1.0);
        } else {
            // At a limit the gain no longer depends on the measured loudness, so its exact value
            // can be tested.
            EXPECT_DOUBLE_EQ(gains.value(0), c.expectGain);
        }
    }
}

} // namespace

namespace {

// Two songs rebuilt into a bank, re-read, and checked by our decoder and by the ffmpeg tool.
TEST_F(RebuildBank, TwoSongsLastTheReportedTimes) {
    // One stereo stream at 44.1 kHz and one mono stream at 22.05 kHz. The lengths below use the
    // channels and rate read back from the rebuilt bank, not those of the songs.
    const QByteArray msx = jukeboxtest::buildBank(1, {music(1), music(2, 0.3, 1, 22050)});
    QByteArray out;
    QString error;
    QMap<int, double> times;
    ASSERT_TRUE(jukebox::rebuildBank(msx,
                                     {{{1}, song("a.wav", 0.2)}, {{2}, song("b.wav", 0.4, 5.0)}},
                                     600, &out, &error, nullptr, nullptr, &times, nullptr, nullptr))
        << error.toStdString();
    const jukebox::StreamBank bank = reread(out);
    ASSERT_EQ(times.size(), 2);
    for (const jukebox::BankStream& stream : bank.streams) {
        SCOPED_TRACE(stream.id);
        const QList<qint16> pcm = jukebox::decodeXboxAdpcm(out.constData() + stream.dataOffset,
                                                           stream.dataSize, stream.channels);
        const qint64 frames = pcm.size() / stream.channels;
        EXPECT_GT(frames, 0);
        // The reported time must be what our decoder really yields, down to the last block, and
        // not the length of the song that was put in.
        EXPECT_DOUBLE_EQ(double(frames) / stream.sampleRate, times.value(stream.id));

        const QString path = m_dir.filePath(QStringLiteral("cut%1.wav").arg(stream.id));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(out.mid(stream.offset, stream.size)); // a whole RIFF file in version 1
        // Closed before the tool runs, so that no bytes are still waiting in the buffer.
        file.close();
        const QList<qint16> tool = jukeboxtest::toolDecode(path, &error);
        const qint64 blocks = stream.dataSize / (36 * stream.channels);
        // The tool gives 65 frames for a block where our decoder gives 64. So 100 stereo blocks,
        // 7200 bytes, come out as 6500 frames or 13000 values. Only the count is compared; if the
        // tool fails, its error text is shown.
        EXPECT_EQ(tool.size(), blocks * 65 * stream.channels) << error.toStdString();
    }
}

} // namespace
