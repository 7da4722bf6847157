#pragma once

// The launcher's --jukebox-loops console mode: prints the loop found in every song under folder,
// one line per song, to standard output. Returns 0 (a song that cannot be decoded prints its
// error text in place of the loop), or 1 when the folder is not there.

#include <QString>

int printJukeboxLoops(const QString& folder);
