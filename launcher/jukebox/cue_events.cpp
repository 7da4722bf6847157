/*
 * Walks the fixed-size event records of a bank descriptor and turns each into a typed event that
 * remembers the file offsets of its record and its time value. One function picks the streams of
 * the looping music cue from those events; another copies the descriptor and overwrites time
 * values at the remembered offsets, so size and layout stay as they were. The sound table function
 * at the end works without events.
 */
#include "launcher/jukebox/cue_events.h"

#include <algorithm>

#include "launcher/jukebox/byte_reader.h"

namespace jukebox {
namespace {

// The high half of word0 must be 0x2000 for a play, and the low half is then the stream. Bit 16 of
// word1 turns looping off: 0x20000005 with 0x00000101 is stream 5 looping, with 0x00010101 stream
// 5 not looping. Unmatched pairs keep the default kind, Other.
CueEvent classify(quint32 word0, quint32 word1) {
    CueEvent event;
    const quint32 play = word1 & 0xFFFF;
    if ((word0 & 0xFFFF0000) == 0x20000000 && (play == 0x0101 || play == 0x0301)) {
        event.kind = CueEvent::PlayStream;
        event.stream = int(word0 & 0xFFFF);
        event.looping = (word1 & 0x10000) == 0;
    } else if (word0 == 0xFFFFFFFF && word1 == 7) {
        event.kind = CueEvent::EndCue;
    } else if (word0 == 0xFFFFFFFF && word1 == 8) {
        event.kind = CueEvent::Timed;
    }
    return event;
}

} // namespace

QList<CueEvent> readCueEvents(const QByteArray& mbx) {
    QList<CueEvent> events;
    if (mbx.size() < 4) {
        return events;
    }
    const quint32 version = readU32(mbx, 0);
    if (version != 6 && version != 11) {
        return events;
    }
    const qint64 recordBytes = version == 6 ? 44 : 48;
    const qint64 word1At = version == 6 ? 4 : 8;
    const qint64 timeAt = version == 6 ? 8 : 24;
    const qint64 start = readU32(mbx, 28);
    const qint64 end = std::min<qint64>(mbx.size(), readU32(mbx, 32));
    if (start + recordBytes > end) {
        return events;
    }
    // The check above admits the first record; the test at the bottom lets the loop go on only if
    // the next one fits whole. With start 100, end 200 and 48-byte records, those at 100 and 148
    // are read and the last 4 bytes are ignored.
    for (qint64 offset = start;; offset += recordBytes) {
        CueEvent event = classify(readU32(mbx, offset), readU32(mbx, offset + word1At));
        event.recordOffset = offset;
        event.timeOffset = offset + timeAt;
        events.append(event);
        if (offset + 2 * recordBytes > end) {
            break;
        }
    }
    return events;
}

QList<int> cueStreams(const QByteArray& mbx, const QMap<int, double>* lengths) {
    QList<int> result;
    if (!lengths) {
        return result;
    }
    const QList<CueEvent> events = readCueEvents(mbx);
    QList<QList<CueEvent>> cues(1);
    int anchor = -1;
    double anchorLength = 0.0;
    for (const CueEvent& event : events) {
        if (event.kind == CueEvent::PlayStream) {
            cues.last().append(event);
            const auto length = lengths->constFind(event.stream);
            // A looping stream without a known length cannot become the anchor, and on equal
            // lengths the earlier one stays.
            if (event.looping && length != lengths->constEnd() &&
                (anchor < 0 || *length > anchorLength)) {
                anchor = event.stream;
                anchorLength = *length;
            }
        } else if (event.kind == CueEvent::EndCue && !cues.last().isEmpty()) {
            cues.append(QList<CueEvent>());
        }
    }
    if (anchor < 0) {
        return result;
    }
    for (const QList<CueEvent>& cue : cues) {
        const bool loopsAnchor = std::any_of(cue.begin(), cue.end(), [anchor](const CueEvent& e) {
            return e.stream == anchor && e.looping;
        });
        if (!loopsAnchor) {
            continue;
        }
        for (const CueEvent& event : cue) {
            if (!result.contains(event.stream)) {
                result.append(event.stream);
            }
        }
    }
    return result;
}

QByteArray patchCueEvents(const QByteArray& mbx, const QMap<int, double>* times) {
    QByteArray patched = mbx;
    double pending = -1.0;
    for (const CueEvent& event : readCueEvents(mbx)) {
        // Carries a length from a play to the record directly after it. Each case clears it, so a
        // later record cannot receive a stale value.
        switch (event.kind) {
        case CueEvent::PlayStream:
            if (pending >= 0) {
                writeF32(patched, event.timeOffset, float(pending));
            }
            pending = -1.0;
            // Must follow the write above: with two plays in a row, the second record takes the
            // first stream's length before its own stream's is remembered.
            if (times) {
                const auto time = times->constFind(event.stream);
                if (time != times->constEnd()) {
                    pending = *time;
                }
            }
            break;
        case CueEvent::Timed:
            if (pending >= 0) {
                writeF32(patched, event.timeOffset, float(pending));
            }
            pending = -1.0;
            break;
        case CueEvent::EndCue:
            // A negative or not-a-number stored value marks an end that is not timed.
            if (readF32(mbx, event.timeOffset) >= 0 && pending >= 0) {
                writeF32(patched, event.timeOffset, float(pending));
            }
            pending = -1.0;
            break;
        case CueEvent::Other:
            pending = -1.0;
            break;
        }
    }
    return patched;
}

} // namespace jukebox

namespace jukebox {

QByteArray markSoundsAbsolute(const QByteArray& mbx, const QList<int>& streamIds) {
    constexpr qint64 ENTRY_BYTES = 36;
    QByteArray patched = mbx;
    const qint64 count = mbx.size() >= 10 ? readU16(mbx, 8) : 0;
    const qint64 table = mbx.size() >= 20 ? readU32(mbx, 16) : 0;
    // Stops at the first entry that would run past the end, whatever the count says. Below 20
    // bytes the table offset is 0, and the 36-byte entry size keeps the loop from starting.
    for (qint64 i = 0; i < count && table + (i + 1) * ENTRY_BYTES <= mbx.size(); ++i) {
        const qint64 entry = table + i * ENTRY_BYTES;
        if (streamIds.contains(int(readU32(mbx, entry + 8) & 0xFFFF))) {
            writeU32(patched, entry + 32, 1);
        }
    }
    return patched;
}

} // namespace jukebox
