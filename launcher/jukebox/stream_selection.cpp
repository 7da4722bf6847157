/*
 * Decides from a bank's stream lengths and its descriptor's cues which streams a song takes over
 * and what each one plays. bankStreamLengths and streamLengthMap supply the lengths that
 * resolveStreams and finishStreams work with. finishStreams and streamRoles read the descriptor as
 * cues, the runs of play events that splitIntoCues cuts at each end-of-cue event. No state is kept
 * between calls, so lengths and descriptor must come from the same game.
 */
#include "launcher/jukebox/stream_selection.h"

#include <QSet>

#include "launcher/jukebox/cue_events.h"
#include "launcher/jukebox/stream_bank.h"

namespace jukebox {
namespace {

constexpr double DEFAULT_MIN_SECONDS = 12.0;
constexpr double FINISH_MAX_SECONDS = 20.0;
constexpr int CUE_STREAMS = -2;

struct Play {
    int stream = -1;
    bool looping = false;
};

using Cue = QList<Play>;

// Play events grouped by the end-of-cue events between them; empty cues are not kept.
QList<Cue> splitIntoCues(const QByteArray& mbx) {
    QList<Cue> cues;
    Cue current;
    for (const CueEvent& event : readCueEvents(mbx)) {
        if (event.kind == CueEvent::PlayStream) {
            current.append({event.stream, event.looping});
        } else if (event.kind == CueEvent::EndCue && !current.isEmpty()) {
            cues.append(current);
            current.clear();
        }
    }
    // The last cue may lack an end event; its plays still count.
    if (!current.isEmpty()) {
        cues.append(current);
    }
    return cues;
}

void appendOnce(QList<int>* list, int value) {
    if (!list->contains(value)) {
        list->append(value);
    }
}

} // namespace

QList<QPair<int, double>> bankStreamLengths(const QByteArray& msx) {
    QList<QPair<int, double>> lengths;
    StreamBank bank;
    if (!readBank(msx, &bank)) {
        return lengths;
    }
    for (const BankStream& stream : bank.streams) {
        // Relative streams are left out here, so the default choice in resolveStreams can't pick
        // them.
        if (!stream.relative) {
            lengths.append({stream.id, stream.seconds()});
        }
    }
    return lengths;
}

QMap<int, double> streamLengthMap(const QByteArray& msx) {
    QMap<int, double> map;
    for (const auto& [id, seconds] : bankStreamLengths(msx)) {
        map.insert(id, seconds);
    }
    return map;
}

QList<int> resolveStreams(const QList<int>& slotStreams, const QByteArray& mbx,
                          const QMap<int, double>& lengths) {
    // The cue marker counts only as the sole element; a list such as {-2, 5} passes through
    // unchanged as explicit numbers.
    if (!slotStreams.isEmpty() && slotStreams != QList<int>{CUE_STREAMS}) {
        return slotStreams;
    }
    if (!slotStreams.isEmpty()) {
        const QList<int> cue = cueStreams(mbx, &lengths);
        // A descriptor that yields no cue streams falls through to the default choice by length.
        if (!cue.isEmpty()) {
            return cue;
        }
    }
    QList<int> streams;
    // The map iterates by key, so the default list comes out in ascending id order, not table
    // order. With lengths 3: 90 s, 7: 4 s and 9: 12 s the result is 3 and 9.
    for (auto it = lengths.cbegin(); it != lengths.cend(); ++it) {
        if (it.value() >= DEFAULT_MIN_SECONDS) {
            streams.append(it.key());
        }
    }
    return streams;
}

// A matching cue gives all its streams, not just the short loop: a 3 s intro before an 8 s loop is
// taken along. One stream shared with the fight music rules out the whole cue.
QList<int> finishStreams(const QByteArray& mbx, const QMap<int, double>& lengths) {
    QList<int> result;
    if (mbx.isEmpty() || lengths.isEmpty()) {
        return result;
    }
    const QList<int> fightStreams = cueStreams(mbx, &lengths);
    for (const Cue& cue : splitIntoCues(mbx)) {
        bool loopsShort = false;
        bool playsFight = false;
        for (const Play& play : cue) {
            const auto length = lengths.constFind(play.stream);
            // A stream missing from the lengths never counts as short.
            if (play.looping && length != lengths.cend() && length.value() < FINISH_MAX_SECONDS) {
                loopsShort = true;
            }
            playsFight = playsFight || fightStreams.contains(play.stream);
        }
        if (loopsShort && !playsFight) {
            for (const Play& play : cue) {
                appendOnce(&result, play.stream);
            }
        }
    }
    return result;
}

// Sorts each cue's plays into loops, intro pieces before the first loop, and the rest, then
// settles streams that appear in several cues. Cues 5, 6, 7 (looping) and 6, 8 (looping) give 5
// Silence, 6 Intro, and 7 and 8 LoopBody.
QMap<int, int> streamRoles(const QByteArray& mbx) {
    QSet<int> looped;
    QSet<int> afterLoop;
    QList<QList<int>> introLists;
    for (const Cue& cue : splitIntoCues(mbx)) {
        qsizetype firstLoop = -1;
        for (qsizetype i = 0; i < cue.size(); ++i) {
            if (cue[i].looping) {
                firstLoop = i;
                break;
            }
        }
        QList<int> intro;
        for (qsizetype i = 0; i < cue.size(); ++i) {
            if (cue[i].looping) {
                // A cue without any loop has no intro: its streams all land in afterLoop and play
                // intro and loop in one piece.
                looped.insert(cue[i].stream);
            } else if (firstLoop < 0 || i > firstLoop) {
                afterLoop.insert(cue[i].stream);
            } else {
                intro.append(cue[i].stream);
            }
        }
        if (!intro.isEmpty()) {
            introLists.append(intro);
        }
    }

    // The piece right before a loop leads into it; of a longer intro, earlier pieces fall
    // silent unless they lead another cue on their own.
    QSet<int> lead;
    // Intros of one piece go first, since that piece has to lead. The second pass then adds a last
    // piece only where no piece of the intro leads yet, whatever the order of the cues with a
    // single piece.
    for (const QList<int>& intro : introLists) {
        if (intro.size() == 1) {
            lead.insert(intro.first());
        }
    }
    for (const QList<int>& intro : introLists) {
        bool led = false;
        for (int stream : intro) {
            led = led || lead.contains(stream);
        }
        if (!led) {
            lead.insert(intro.last());
        }
    }

    // The order of these loops sets the precedence: an intro role beats IntroAndLoop, and
    // LoopBody, written last, replaces either. A stream that loops in one cue and leads in another
    // thus ends as LoopBody.
    QMap<int, int> roles;
    for (const QList<int>& intro : introLists) {
        for (int stream : intro) {
            roles.insert(stream, lead.contains(stream) ? Intro : Silence);
        }
    }
    for (int stream : afterLoop) {
        if (!roles.contains(stream)) {
            roles.insert(stream, IntroAndLoop);
        }
    }
    for (int stream : looped) {
        roles.insert(stream, LoopBody);
    }
    return roles;
}

} // namespace jukebox
