#pragma once

// Edition A's guest locations that its netplay adapter reads and writes, and the hashes of its
// checks, for the adapter's own tests and the other editions' reuse of the common rules.

#include <cstdint>
#include <vector>

#include "runtime/training/adapter/fnv.h"
#include "runtime/training/game_adapter.h"

namespace edition_a {

inline constexpr uint32_t FRAME_COUNTERS[2] = {0x0061C3F8, 0x0061C418};
inline constexpr uint32_t PLAYER_RECORDS[2] = {0x00620FC4, 0x00621030};
inline constexpr uint32_t PLAYER_RECORD_BYTES = 108;
inline constexpr uint32_t ARENA_WORD = 0x00620F38;
inline constexpr uint32_t CHESS_PIECES[2] = {0x0060166C, 0x00601688};
inline constexpr uint32_t CHESS_PIECE_COUNT = 5;
inline constexpr uint32_t ROUND_TIME = 0x005FC9AC;
inline constexpr uint32_t BLOOD = 0x005FC9B4;
inline constexpr uint32_t DEATH_TRAPS = 0x005FC9B8;
inline constexpr uint32_t PUZZLE_RESULT_COUNTER = 0x00620324;
inline constexpr uint32_t PUZZLE_WINNER = 0x00620320;
inline constexpr uint32_t PUZZLE_MOVES = 0x003EE904; // set to 10000 at a puzzle meeting
inline constexpr uint32_t CHESS_RESULT = 0x00600518;
inline constexpr uint32_t TWISTER_INDEX = 0x005FE9F4;
inline constexpr uint32_t TWISTER_STATE = 0x005FEA00;
inline constexpr uint32_t TWISTER_WORDS = 624;
inline constexpr uint32_t INPUT_RECORDS = 0x0062109C;
inline constexpr uint32_t INPUT_RECORD_BYTES = 28;
inline constexpr uint32_t BUTTON_MAP = 0x00453A48;  // 16 x {kind, pad code}
inline constexpr uint32_t BUTTON_BITS = 0x003E95A0; // 16 x 12 bytes, the logical bit word first
inline constexpr uint32_t PUZZLE_RECORD_WORD = 0x0046CE5C;
inline constexpr uint32_t CHESS_RECORD_WORD = 0x0046CEDC;
inline constexpr uint32_t SEEDED_WORD = 0x0046F970;
inline constexpr uint32_t SEED_FUNCTION = 0x0014BDB0;
inline constexpr uint32_t SCREEN_WIDTH_WORD = 0x006212D4;
inline constexpr uint32_t MATCH_SETUP_WORDS = 22;
inline constexpr uint32_t FIGHTER_RECORD_BYTES = 1808;
inline constexpr uint32_t CHECKED_OPTIONS = 0x00620000; // with 0x2000 bytes
inline constexpr uint32_t DUMP_START = 0x003E3000;
inline constexpr uint32_t DUMP_END = 0x00641000;

// Player record offsets.
inline constexpr uint32_t PLAYER_PORT = 0x04;
inline constexpr uint32_t PLAYER_HEALTH = 0x0C;
inline constexpr uint32_t PLAYER_COSTUME = 0x14;
inline constexpr uint32_t PLAYER_ROUNDS_WON = 0x40;
inline constexpr uint32_t PLAYER_PUZZLE_VALUE = 0x48;
inline constexpr uint32_t PLAYER_CHARACTER = 0x54;
inline constexpr uint32_t PLAYER_FIGHTER = 0x58;

// FNV-1a over the dwords of a record that do not look like guest addresses or negative values.
using adapter::FNV_BASIS;
using adapter::FoldDwords;
// Player `player`'s (0 or 1) fighter hash: 0 without a record, the basis when it is not all
// committed.
uint32_t FighterHash(uint32_t player);
// The special games' blocks of the current mode, each committed over its whole range.
void ModeBlocks(std::vector<GuestBlock>& blocks);
uint32_t ModeBlocksHash();

} // namespace edition_a
