#pragma once

// Rebuilding one of the game's stream banks with the player's songs: each song decoded once,
// loudness-matched to the stream it replaces, cut into loop pieces and encoded as Xbox ADPCM;
// every stream no song replaces is kept, and identical new pieces are stored once.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include "launcher/jukebox/loop_finder.h"

namespace jukebox {

// One song of a conversion: the streams it fills (-1: every music stream) and its file.
struct SongAssignment {
    QList<int> streams;
    QString path;

    bool operator==(const SongAssignment& other) const = default;
};

// Gains move the song's loudness by at most this much to meet the stream it replaces.
constexpr double MAX_BOOST_DB = 20.0;
constexpr double MAX_CUT_DB = -15.0;

// On false, out, times and clearedRelative are untouched and error holds the reason; gains and
// loops hold what the songs converted before the failure gave. roles maps stream ids to a
// StreamRole (missing: the loop body). Any thread.
bool rebuildBank(const QByteArray& msx, const QList<SongAssignment>& songs, double maxSeconds,
                 QByteArray* out, QString* error, QList<int>* clearedRelative, QList<double>* gains,
                 QMap<int, double>* times, const QMap<int, int>* roles, QList<LoopInfo>* loops);

} // namespace jukebox
