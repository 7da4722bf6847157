#pragma once

// Edition C's match setup from the launcher link: a start or a rematch becomes an autopilot
// request, the arena place or the race's track, and the round options; hooks keep the options in
// force and make a netplay match use the agreed picks and arena.

#include <cstdint>
#include <string_view>

#include "runtime/training/game_adapter.h"
#include "runtime/training/match_options/match_options.h"

namespace match {

inline constexpr uint32_t OPTIONS_BLOCK = 0x00723BA0;
inline constexpr uint32_t ROUND_TIME = 90;          // seconds
inline constexpr uint32_t SPARRING_ROUND_TIME = 95; // the round timer off
inline constexpr uint32_t BLOOD = 3;
inline constexpr uint32_t ARENA_TABLE = 0x00561970; // 12-byte entries {arena, data, u32}
inline constexpr uint32_t ARENA_OPEN_WORD = 0x007363D8;
inline constexpr int32_t LAST_ARENA = 55;

inline constexpr OptionsData C_OPTIONS = {OPTIONS_BLOCK,       0x20, 0x24, 0x28, 0x2C, ROUND_TIME,
                                          SPARRING_ROUND_TIME, BLOOD};

// The arena list's entries before its first -1 (at most 64) into `entries`; their count.
uint32_t ArenaList(int32_t (&entries)[64]);
// `arena` is on the arena list or in the game's arena table.
bool KnownArena(int32_t arena);

// Netplay or watching, for every mode but the kart race: the agreed picks and arena win.
bool LinkMatch();
uint32_t SeedCopy();

// Tests: the options, flags and captured picks back to their start.
void ResetForTests();

} // namespace match

namespace launcher_link {

// The arena or the kart race's track, and the round options, of a start or rematch.
void ApplyOptions(const StartRequest& start);
// Match-setup callback: both players' characters and costume bits, for the result.
void CaptureMatchPicks(X86Context& context);

} // namespace launcher_link

namespace arena {

// Frame start, with BRUX_TEST_ARENA set: at the menus the select screen's choice and the arena
// list's place become the test arena.
void ApplyTestArena(uint64_t frame);

} // namespace arena

namespace game {

// From the edition's start-up: volumes, the captured picks and the sparring refill.
void InitFrameHooks();

} // namespace game
