/*
 * Checks how streams are chosen and classified from two inputs: a bank, which gives the stream
 * lengths, and a descriptor, whose play records are grouped into cues by end records. Both are
 * built in memory by the fixture helpers. The length test reads a bank, the slot and finish tests
 * pass hand-written length maps so that they can sit right at the limits, and the role test needs
 * only the descriptor.
 */
#include "launcher/jukebox/stream_selection.h"

#include <gtest/gtest.h>

#include "tests/launcher/jukebox/bank_fixture.h"

namespace {

using jukeboxtest::endCueRecord;
using jukeboxtest::playRecord;

TEST(StreamSelection, LengthsLeaveOutRelativeStreamsAndKeepTheLaterDuplicate) {
    jukeboxtest::FixtureStream relative{4, 0x69, 1, 22050, QByteArray(36 * 100, '\0'), true};
    const QByteArray msx =
        jukeboxtest::buildBank(2, {{1, 0x69, 2, 44100, QByteArray(72 * 10, '\0')},
                                   {2, 1, 1, 22050, QByteArray(50, '\0')},
                                   relative,
                                   {1, 0x69, 1, 32000, QByteArray(36 * 500, '\0')}});
    const auto lengths = jukebox::bankStreamLengths(msx);
    // Of four streams the relative one is left out, while both streams with id 1 stay in the list.
    // Only the map has to choose between them, and it keeps the later one: 500 blocks of 64 frames
    // at 32000 Hz, 1.0 s.
    ASSERT_EQ(lengths.size(), 3);
    EXPECT_DOUBLE_EQ(lengths[0].second, 10 * 64.0 / 44100);
    // Format tag 1 is not ADPCM, so the stream is listed with length 0.
    EXPECT_EQ(lengths[1], qMakePair(2, 0.0));
    EXPECT_DOUBLE_EQ(jukebox::streamLengthMap(msx).value(1), 500 * 64.0 / 32000);
    EXPECT_TRUE(jukebox::bankStreamLengths(QByteArray("junk")).isEmpty());
}

TEST(StreamSelection, SlotStreamsResolve) {
    const QMap<int, double> lengths{{1, 11.99}, {2, 12.0}, {3, 30.0}, {4, 40.0}};
    // Cue: 3 and 4 loop; 4 is the longest loop, so its cue is the fight music.
    const QByteArray mbx = jukeboxtest::buildDescriptor(
        {playRecord(2, false), playRecord(4, true), endCueRecord(), playRecord(3, true)});
    // Explicit ids come back as given, even 5, which has no length in the map.
    EXPECT_EQ(jukebox::resolveStreams({5, -1}, mbx, lengths), (QList<int>{5, -1}));
    // An empty choice gives the streams of at least 12 s: 2 is in with exactly 12.0 and 1 is out
    // with 11.99.
    EXPECT_EQ(jukebox::resolveStreams({}, mbx, lengths), (QList<int>{2, 3, 4}));
    // -2 asks for the fight music's cue. Stream 4 loops for 40 s against 30 s for stream 3, so the
    // first cue wins, and its single play 2 comes along with the loop.
    EXPECT_EQ(jukebox::resolveStreams({-2}, mbx, lengths), (QList<int>{2, 4}));
    // A descriptor of another version has no cues: "cue" falls back to the default.
    QByteArray other = mbx;
    other[0] = 7;
    EXPECT_EQ(jukebox::resolveStreams({-2}, other, lengths), (QList<int>{2, 3, 4}));
    EXPECT_TRUE(jukebox::resolveStreams({}, mbx, {{1, 5.0}}).isEmpty());
}

TEST(StreamSelection, FinishStreamsAreShortLoopsWithoutFightMusic) {
    const QMap<int, double> lengths{{1, 60.0}, {2, 19.9}, {3, 20.0}, {5, 8.0}, {6, 2.0}};
    const QByteArray mbx = jukeboxtest::buildDescriptor({
        playRecord(1, true), endCueRecord(),                       // the fight music
        playRecord(6, false), playRecord(2, true), endCueRecord(), // a finish cue
        playRecord(3, true), endCueRecord(),                       // 20 s is not short
        playRecord(5, true), playRecord(1, false), endCueRecord(), // plays fight music
    });
    // Stream 1 is the longest loop, so its own cue and the last cue, which plays it too, drop out,
    // although stream 5 is a short loop. The result follows the order of play, 6 before 2, and not
    // the ids.
    EXPECT_EQ(jukebox::finishStreams(mbx, lengths), (QList<int>{6, 2}));
    EXPECT_TRUE(jukebox::finishStreams({}, lengths).isEmpty());
    EXPECT_TRUE(jukebox::finishStreams(mbx, {}).isEmpty());
}

TEST(StreamSelection, RolesOfIntrosLoopsAndSinglePlays) {
    struct Case {
        const char* name;
        QList<jukeboxtest::CueRecord> records;
        QMap<int, int> roles;
    };
    const QList<Case> cases{
        {"two-piece intro: the last leads",
         {playRecord(1, false), playRecord(2, false), playRecord(3, true)},
         {{1, jukebox::Silence}, {2, jukebox::Intro}, {3, jukebox::LoopBody}}},
        {"a piece that leads another cue alone keeps leading",
         {playRecord(1, false), playRecord(2, false), playRecord(3, true), endCueRecord(),
          playRecord(1, false), playRecord(4, true)},
         {{1, jukebox::Intro},
          {2, jukebox::Silence},
          {3, jukebox::LoopBody},
          {4, jukebox::LoopBody}}},
        {"a play after the loop or without one plays intro and loop",
         {playRecord(3, true), playRecord(5, false), endCueRecord(), playRecord(6, false)},
         {{3, jukebox::LoopBody}, {5, jukebox::IntroAndLoop}, {6, jukebox::IntroAndLoop}}},
        {"looped somewhere wins",
         {playRecord(7, false), endCueRecord(), playRecord(7, true), endCueRecord(),
          playRecord(7, true)},
         {{7, jukebox::LoopBody}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole maps are compared, so a stream too many fails as well as a wrong role.
        EXPECT_EQ(jukebox::streamRoles(jukeboxtest::buildDescriptor(c.records)), c.roles);
    }
    EXPECT_TRUE(jukebox::streamRoles({}).isEmpty());
}

} // namespace
