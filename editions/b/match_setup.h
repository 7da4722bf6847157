#pragma once

// Edition B's match setup from the launcher link: a start or a rematch becomes an autopilot
// request, the match options and the arena from the seed; two select-screen hooks keep the
// game's own select input away while the autopilot drives and hand the settled picks and the
// agreed arena to the fight.

#include <cstdint>
#include <string_view>

namespace edition_b {

inline constexpr uint32_t OPTIONS_BLOCK = 0x0031FD00;
inline constexpr uint32_t OPTION_ROUNDS = 0x18;
inline constexpr uint32_t OPTION_ROUND_TIME = 0x1C;
inline constexpr uint32_t OPTION_BONUS_GAMES = 0x20;
inline constexpr uint32_t BONUS_GAMES = 11;
inline constexpr uint32_t ARENA_LIST = 0x0024D800;
inline constexpr uint32_t ARENA_LIST_MAX = 64;
inline constexpr uint32_t ASCENDING_ARENAS = 0x00274398; // 32 entries of 24 bytes
inline constexpr uint32_t SELECT_HANDLER_FIRST = 0x0010C641;
inline constexpr uint32_t SELECT_HANDLER_LAST = 0x0010CAFF;

// Tests: the seed, the costume record and the saved round time back to their start.
void ResetMatchSetupForTests();

} // namespace edition_b

namespace arena {

// Forces the match's arena: candidate seed mod count of the arena list's numbers below 25, or
// the stage word's (else TQKO_TEST_ARENA's) arena when it is one of them.
void FromSeed(uint32_t seed, std::string_view stage);

} // namespace arena

namespace sparring {

// Frame start: while sparring is on, refills both players' health (a fight only in game mode 1
// outside the menus).
void OnFrame(uint64_t frame);

} // namespace sparring

namespace game {

// At start-up: the game's volume levels and the sparring refill.
void InitFrameHooks();

} // namespace game
