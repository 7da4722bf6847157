#pragma once

// Edition C's netplay adapter, for its own tests: the match-setup words of the meeting and the
// fighter hash of the checks. The guest locations are those of game_state.h and race.h.

#include <cstdint>

namespace edition_c {

inline constexpr uint32_t MATCH_SETUP_WORDS = 15;
inline constexpr uint32_t DUMP_START = 0x00547000;
inline constexpr uint32_t DUMP_END = 0x00946000;

// Words of the setup list.
enum SetupWord : uint32_t {
    W_MODE = 0,
    W_CHARACTERS = 1,
    W_COUNTERS = 3,
    W_ARENA = 5, // the track in the kart race
    W_KARTS = 6, // race players 1 to 4
    W_ROUND_TIME = 10,
    W_BLOOD = 11,
    W_TRAPS = 12,
    W_COSTUMES = 13,
};

// Player `player`'s (0 or 1) fighter hash: 0 without a record, the basis when it is not all
// committed.
uint32_t FighterHash(uint32_t player);

} // namespace edition_c

namespace netplay {

// Frame start: at game frame 1 of a netplay started from the environment (TQN_NET_PEER), both
// games begin at the first entry of the arena list.
void ArenaListFromEnv(uint64_t frame);

} // namespace netplay
