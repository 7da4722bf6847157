#pragma once

// The launcher's --jukebox-loops console mode: prints the loop found in every song under folder,
// one line per song, to standard output. Always returns 0 (a song that cannot be decoded prints
// its error text in place of the loop).

#include <QString>

int printJukeboxLoops(const QString& folder);
