#pragma once

// Which streams of a game's bank a song replaces, and what each replaced stream plays. Reads the
// game's stream bank (.msx) and bank descriptor (.mbx); writes nothing. Any thread.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>

namespace jukebox {

// What a replaced stream receives of its song's pieces.
enum StreamRole { LoopBody = 0, Intro = 1, IntroAndLoop = 2, Silence = 3 };

// Every stream entry that is not relative, in table order, with its playing length in seconds
// (0 for streams that are not Xbox ADPCM). Empty when the bank does not parse.
QList<QPair<int, double>> bankStreamLengths(const QByteArray& msx);

// The same lengths as a map; a stream id met twice keeps its later length.
QMap<int, double> streamLengthMap(const QByteArray& msx);

// A slot's stream list as the rebuild takes it: explicit numbers unchanged, "cue" (-2) the
// descriptor's cue streams, and the default (empty) every stream of 12 s or more. Empty when the
// bank has nothing to replace.
QList<int> resolveStreams(const QList<int>& slotStreams, const QByteArray& mbx,
                          const QMap<int, double>& lengths);

// The streams of the cues that loop a short stream (under 20 s) and play no fight music: where a
// stage's finish song goes.
QList<int> finishStreams(const QByteArray& mbx, const QMap<int, double>& lengths);

// The role of every stream the descriptor plays; empty for an empty or unreadable descriptor.
QMap<int, int> streamRoles(const QByteArray& mbx);

} // namespace jukebox
