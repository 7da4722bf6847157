#pragma once

// Cuts a converted song into the pieces a game's music cue needs. Body and silence are whole
// 64-frame blocks, so they encode without a partial block; the body's end is crossfaded into the
// audio before its start, so the jump back from its end joins matching audio.

#include <QList>
#include <QtGlobal>

#include "launcher/jukebox/loop_finder.h"

namespace jukebox {

struct LoopPieces {
    QList<qint16> intro;        // played once before the body
    QList<qint16> body;         // the loop body
    QList<qint16> introAndBody; // intro followed by body
    QList<qint16> silence;      // about 0.1 s of zeros, whole blocks
};

LoopPieces renderLoop(const QList<qint16>& pcm, int channels, int sampleRate, const LoopInfo& info);

// The loop [start, start + length) (frames, fractional) resampled to exactly count frames.
QList<qint16> fitLoopLength(const QList<qint16>& pcm, int channels, double start, double length,
                            qint64 count);

} // namespace jukebox
