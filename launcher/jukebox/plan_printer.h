#pragma once

// The launcher's --jukebox console mode: optionally stores a new music set for the game, then
// prints the game's music plan to standard output. Returns the process exit code.

#include <QString>

int printJukeboxPlan(const QString& gameId, const QString& set);
