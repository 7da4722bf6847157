#pragma once

// The music-bank redirect: when the game opens one of its music banks, the map file that the
// launcher's jukebox wrote (named by BRUX_JUKEBOX) may name a converted bank to open instead, per
// arena or for the front end. Common to every runtime; each edition gives its own arena source.
//
// Threads: LoadMap runs on whichever guest thread opens a file. A name that is no music bank
// returns before any lock; the map check, the lookup and the logging are under one mutex.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jukebox {

// The current arena, or -1 when there is none.
using ArenaSource = int32_t (*)();

struct MapEntry {
    uint8_t select = 0; // 1 for a front-end entry
    int32_t arena = -1; // -1: any arena
    std::string bank;   // upper case
    std::string folder; // a host folder
};

// Start-up: keeps the arena source (null: no arena) and, when BRUX_JUKEBOX is set and not empty,
// installs LoadMap as the file system's open redirect.
void Start(ArenaSource arena);

// The open redirect: true when `host_path` was replaced by the substitute for the music bank that
// `guest_path` (upper case) names.
bool LoadMap(const std::string& guest_path, std::string& host_path);

// The map file's lines as entries, in file order; bad lines are logged with their number (from
// 1) against `map_path` and dropped.
std::vector<MapEntry> ReadMap(std::string_view text, const std::string& map_path);

// Tests: forgets the map path, the table and what was logged (the redirect stays installed).
void ResetForTests();

} // namespace jukebox
