/*
 * Exercises the reading and patching of the event records in a sound descriptor. The helpers build
 * records independent of version, and descriptor() lays them out as version 6 or 11, whose record
 * sizes and field offsets differ. readCueEvents turns those bytes into events; cueStreams groups
 * them into cues to pick streams, and patchCueEvents writes new lengths into their time fields.
 * The last test feeds damaged bytes to all three, because they must stay within the array whatever
 * the header says.
 */
#include "launcher/jukebox/cue_events.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "launcher/jukebox/byte_reader.h"

namespace {

using jukebox::CueEvent;

// Holds the three fields the tests vary; their place inside a record depends on the version and is
// decided in descriptor().
struct Record {
    quint32 word0;
    quint32 word1;
    float time;
};

// This first word is shared by end-of-cue and timed records; the second word, 7 or 8, tells them
// apart.
constexpr quint32 END_CUE = 0xFFFFFFFF;

// The stream number sits in the low bits of the first word, so stream 5 gives 0x20000005. It has
// to stay small enough not to reach the marker bits above it.
Record play(int stream, bool looping, float time = 0.0f) {
    return {0x20000000u | quint32(stream), looping ? 0x0101u : 0x00010301u, time};
}
Record endCue(float time) {
    return {END_CUE, 7, time};
}
Record timed(float time) {
    return {END_CUE, 8, time};
}

// A descriptor of the given version with its records at 64, followed by 16 spare bytes.
QByteArray descriptor(int version, const QList<Record>& records) {
    // A version 6 record has 44 bytes with the second word at 4 and the time at 8; a version 11
    // record has 48 bytes with them at 8 and 24.
    const qint64 size = version == 6 ? 44 : 48;
    const qint64 word1At = version == 6 ? 4 : 8;
    const qint64 timeAt = version == 6 ? 8 : 24;
    QByteArray b(64 + size * records.size() + 16, '\0');
    jukebox::writeU32(b, 0, quint32(version));
    // The header gives the start of the records at 28 and their end at 32. Five version 11 records
    // end at 64 + 5 * 48 = 304, in an array of 320 bytes.
    jukebox::writeU32(b, 28, 64);
    jukebox::writeU32(b, 32, quint32(64 + size * records.size()));
    for (int i = 0; i < records.size(); ++i) {
        const qint64 at = 64 + size * i;
        jukebox::writeU32(b, at, records[i].word0);
        jukebox::writeU32(b, at + word1At, records[i].word1);
        jukebox::writeF32(b, at + timeAt, records[i].time);
    }
    return b;
}

TEST(CueEvents, ClassifiesRecordsOfBothVersions) {
    for (int version : {6, 11}) {
        const QByteArray b = descriptor(
            version, {play(5, false), play(5, true), endCue(-1), timed(2), {0x30000001, 0x101, 0}});
        const QList<CueEvent> events = jukebox::readCueEvents(b);
        ASSERT_EQ(events.size(), 5) << version;
        const qint64 size = version == 6 ? 44 : 48;
        EXPECT_EQ(events[1].recordOffset, 64 + size);
        // For the second record this means 64 + 44 + 8 = 116 in version 6 and 64 + 48 + 24 = 136
        // in version 11.
        EXPECT_EQ(events[1].timeOffset, 64 + size + (version == 6 ? 8 : 24));
        EXPECT_EQ(events[0].kind, CueEvent::PlayStream);
        EXPECT_EQ(events[0].stream, 5);
        EXPECT_FALSE(events[0].looping);
        EXPECT_TRUE(events[1].looping);
        EXPECT_EQ(events[2].kind, CueEvent::EndCue);
        EXPECT_EQ(events[3].kind, CueEvent::Timed);
        // The last record differs from a play in the top bits of its first word, so it is kept as
        // Other and names no stream.
        EXPECT_EQ(events[4].kind, CueEvent::Other);
        EXPECT_EQ(events[4].stream, -1);
    }
}

TEST(CueEvents, UnreadableDescriptorsHaveNoEvents) {
    QByteArray b = descriptor(11, {play(1, true)});
    QByteArray wrongVersion = b;
    wrongVersion[0] = 7;
    EXPECT_TRUE(jukebox::readCueEvents(wrongVersion).isEmpty());
    EXPECT_TRUE(jukebox::readCueEvents(b.left(3)).isEmpty());
    EXPECT_TRUE(jukebox::readCueEvents(b.left(100)).isEmpty()); // the record is cut
    QByteArray wrap = b;
    jukebox::writeU32(wrap, 28, 0xFFFFFFF0u); // start + record size must not wrap
    EXPECT_TRUE(jukebox::readCueEvents(wrap).isEmpty());
    QByteArray endPastFile = b;
    jukebox::writeU32(endPastFile, 32, 0xFFFFFFFFu); // the file size bounds the records
    // The file has 64 + 48 + 16 = 128 bytes. After the one record, the 16 spare bytes are too few
    // for another, so reading stops there.
    EXPECT_EQ(jukebox::readCueEvents(endPastFile).size(), 1);
    EXPECT_EQ(jukebox::patchCueEvents(wrongVersion, nullptr), wrongVersion);
}

TEST(CueStreams, CuesThatLoopTheLongestStream) {
    // End records split this into the cues {1, 2}, an empty one, {3} and {4, 2, 1}. Stream 2 is
    // the longest looping one at 90 s, so the first and last cue are taken and their streams
    // merged, sorted and without repeats. Stream 3 plays just in a cue without stream 2 and stays
    // out.
    const QByteArray b =
        descriptor(6, {play(1, false), play(2, true), endCue(0), endCue(0), play(3, true),
                       endCue(0), play(4, false), play(2, true), play(1, false), endCue(0)});
    const QMap<int, double> lengths{{1, 5.0}, {2, 90.0}, {3, 40.0}, {4, 3.0}};
    EXPECT_EQ(jukebox::cueStreams(b, &lengths), (QList<int>{1, 2, 4}));
    EXPECT_TRUE(jukebox::cueStreams(b, nullptr).isEmpty());
    // Streams 1 and 4 have lengths but are not played looping, so there is no anchor and no cue is
    // chosen.
    const QMap<int, double> noLoopingStream{{1, 5.0}, {4, 3.0}};
    EXPECT_TRUE(jukebox::cueStreams(b, &noLoopingStream).isEmpty());
    // Equal lengths: the first looping stream met stays the anchor.
    const QMap<int, double> tie{{2, 40.0}, {3, 40.0}};
    EXPECT_EQ(jukebox::cueStreams(b, &tie), (QList<int>{1, 2, 4}));
}

TEST(PatchCueEvents, TheEventAfterAReplacedPlayTakesItsLength) {
    const QByteArray b = descriptor(11, {play(1, false, 9),
                                         play(2, true, 9),
                                         timed(9),
                                         play(7, true, 9),
                                         endCue(-1),
                                         play(1, false, 9),
                                         endCue(4),
                                         play(2, false, 9),
                                         {0x1, 0x2, 9},
                                         timed(9)});
    const QMap<int, double> times{{1, 12.5}, {2, 30.25}};
    const QByteArray patched = jukebox::patchCueEvents(b, &times);
    ASSERT_EQ(patched.size(), b.size());
    const QList<CueEvent> events = jukebox::readCueEvents(patched);
    QList<float> values;
    for (const CueEvent& e : events) {
        values.append(jukebox::readF32(patched, e.timeOffset));
    }
    // A new length goes into the event right after the play, even when that event is a play
    // itself: 12.5 lands on the play of stream 2, and 30.25 on the timed event after it. Stream 7
    // has no new length, so its end stays at -1. The Other record after the last play keeps its 9,
    // and the length is not carried past it to the timed event.
    EXPECT_EQ(values, (QList<float>{9, 12.5f, 30.25f, 9, -1, 9, 12.5f, 9, 9, 9}));
    EXPECT_EQ(jukebox::patchCueEvents(b, nullptr), b);

    // A not-a-number end stays as it is.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QByteArray n = descriptor(6, {play(1, true), endCue(nan)});
    // Stream 1 does have a new length, so the end would read 12.5 if it were patched. The offset
    // is the time field of the second version 6 record.
    EXPECT_TRUE(std::isnan(jukebox::readF32(jukebox::patchCueEvents(n, &times), 64 + 44 + 8)));
}

} // namespace

namespace {

TEST(CueEvents, DamagedDescriptorsAreReadSafely) {
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937 random(777);
    const QByteArray original =
        descriptor(11, {play(1, false), play(2, true), endCue(3), timed(4), play(3, true)});
    const QMap<int, double> lengths{{1, 5.0}, {2, 50.0}, {3, 7.0}};
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = original;
        for (int e = 0; e < 6; ++e) {
            damaged[random() % damaged.size()] = char(random());
        }
        // Cutting comes after the byte changes because the length may drop to 0, and the changes
        // above divide by the size.
        if (round % 4 == 0) {
            damaged.truncate(qsizetype(random() % damaged.size()));
        }
        for (const CueEvent& event : jukebox::readCueEvents(damaged)) {
            // patchCueEvents writes four bytes at this offset, so the whole field has to lie
            // inside the array.
            ASSERT_LE(event.timeOffset + 4, damaged.size());
        }
        jukebox::cueStreams(damaged, &lengths);
        // Patching overwrites fields in place, so the size must hold even when the records make no
        // sense.
        ASSERT_EQ(jukebox::patchCueEvents(damaged, &lengths).size(), damaged.size());
    }
}

} // namespace
