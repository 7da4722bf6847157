#pragma once

// Song decoding: any audio file of the music folder to interleaved 16-bit PCM at the file's own
// rate and channel count.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>

namespace jukebox {

// Decodes the first audio stream of path. maxSeconds > 0 keeps trunc(rate x maxSeconds) frames.
// On failure returns false with a player-facing text in error (when given); a failure before the
// format is known leaves the outputs untouched, a failure while reading leaves the part read in
// pcm. cancel, when given and set, ends the decode as a failed read. Callable from any thread.
bool decodeFile(const QString& path, int* sampleRate, int* channels, QList<qint16>* pcm,
                QString* error, double maxSeconds, const std::atomic<bool>* cancel = nullptr);

} // namespace jukebox
