#pragma once

// The games' bank descriptors (.mbx), versions 6 and 11: event records that say which stream
// plays when and whether it loops. Reading never fails: an unreadable descriptor has no events.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QtGlobal>

namespace jukebox {

struct CueEvent {
    enum Kind { PlayStream = 0, EndCue = 1, Timed = 2, Other = 3 };

    qint64 recordOffset = 0; // file offset of the record
    qint64 timeOffset = 0;   // file offset of its f32 time value
    Kind kind = Other;
    int stream = -1;      // PlayStream only
    bool looping = false; // PlayStream only
};

// Every event record, in file order.
QList<CueEvent> readCueEvents(const QByteArray& mbx);

// The streams of the bank's looping music cue: every stream of each cue that loops the longest
// looping stream found in lengths (stream id -> seconds), each id once, in event order.
QList<int> cueStreams(const QByteArray& mbx, const QMap<int, double>* lengths);

// A copy of mbx in which the event right after a play of a stream in times (stream id ->
// seconds) takes that stream's new playing length as its time value.
QByteArray patchCueEvents(const QByteArray& mbx, const QMap<int, double>* times);

} // namespace jukebox

namespace jukebox {

// A copy of mbx whose sound table marks each of streamIds as no longer relative: the entry's
// flag word (+32 of its 36 bytes) becomes 1 where the low 16 bits of its +8 word name the stream.
QByteArray markSoundsAbsolute(const QByteArray& mbx, const QList<int>& streamIds);

} // namespace jukebox
