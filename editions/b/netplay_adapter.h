#pragma once

// Edition B's guest locations that its netplay adapter reads and writes, and its fighter hash,
// for the adapter's own tests.

#include <cstdint>

#include "runtime/training/adapter/fnv.h"

namespace edition_b {

inline constexpr uint32_t COSTUME_POINTERS[2] = {0x00273DD4, 0x00273E0C};
inline constexpr uint32_t OPTIONS[5] = {0x0031FD18, 0x0031FD1C, 0x0031FD24, 0x0031FD20, 0x0031FD14};
inline constexpr uint32_t LAYOUTS[2] = {0x0042C640, 0x0042C560}; // 17 x 3 words each
inline constexpr uint32_t LAYOUT_WORDS = 51;
inline constexpr uint32_t PORTS[2] = {0x00266B24, 0x00266B28};
inline constexpr uint32_t BUTTON_MAP = 0x00281438;  // 17 x {kind, pad code}
inline constexpr uint32_t BUTTON_BITS = 0x00266B50; // 17 x 12 bytes, the logical bit word first
inline constexpr uint32_t INPUT_AREA = 0x002CE770;
inline constexpr uint32_t INPUT_AREA_BYTES = 64;
inline constexpr uint32_t INPUT_RECORD_BYTES = 12;
inline constexpr uint32_t STICK_WORDS = 0x002CE7A0;
inline constexpr uint32_t OTHER_BUTTONS = 0x002EFC08; // read when neither player is on port 0
inline constexpr uint32_t OTHER_STICKS = 0x002EFC00;
inline constexpr uint32_t FIGHTER_RECORD_BYTES = 3628;
inline constexpr uint32_t OVER_WORD = 0x0042C748;
inline constexpr uint32_t TWISTER_INDEX = 0x00320A28;
inline constexpr uint32_t TWISTER_STATE = 0x00320A40;
inline constexpr uint32_t TWISTER_WORDS = 624;
inline constexpr uint32_t SEEDED_WORD = 0x002E8404;
inline constexpr uint32_t SEED_FUNCTION = 0x000EC810;
inline constexpr uint32_t THREAD_DATA_FUNCTION = 0x001CA1EE; // the C library's per-thread block
inline constexpr uint32_t THREAD_SEED_OFFSET = 20;
inline constexpr uint32_t FIGHT_BLOCK = 0x0042C700;    // with 256 bytes
inline constexpr uint32_t ACTION_OBJECTS = 0x002EA530; // with 48 bytes
inline constexpr uint32_t DUMP_START = 0x0024A000;
inline constexpr uint32_t DUMP_END = 0x00432000;
inline constexpr uint32_t MATCH_SETUP_WORDS = 64;
inline constexpr uint32_t OPTION_LIMIT = 0x10000; // options from the peer stay below it

using adapter::FNV_BASIS;
// Player `player`'s (0 or 1) fighter hash: 0 without a record, the basis when it is not all
// committed.
uint32_t FighterHash(uint32_t player);

} // namespace edition_b
