#pragma once

// Edition A's game as its netplay adapter reads it, on fixture guest pages: the pages at the
// game's own addresses, and images of a fight and of the special games that a test writes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "editions/a/game_state.h"
#include "editions/a/netplay_adapter.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/game_adapter.h"

namespace edition_a::image {

// The fighter records and the special games' records, in pages of their own.
inline constexpr uint32_t FIGHTERS[2] = {0x00700000, 0x00701000};
inline constexpr uint32_t PUZZLE_RECORD = 0x00710000;
inline constexpr uint32_t CHESS_RECORD = 0x00720000;
inline constexpr uint32_t CHESS_BOARD = 0x00720F00; // 5204 bytes over three pages
inline constexpr uint32_t TEAM_TABLES[2] = {0x00724000, 0x00724100};
inline constexpr uint32_t TEAM_BLOCKS = 0x00725000; // 2 x 17 x 144 bytes
inline constexpr uint32_t ROUTINE_RECORD = 0x00702000;

// Every guest range the images occupy, page-aligned.
inline const std::vector<GuestBlock>& Ranges() {
    static const std::vector<GuestBlock> ranges = {
        {0x003E4000, 0xB000}, // the arena list, the logical bits, the puzzle's moves
        {0x00453000, 0x1000}, // the button map
        {0x0046C000, 0x4000}, // the special games' record words, the seeded word
        {0x005FC000, 0x4000}, // options, the twister
        {0x00600000, 0x2000}, // chess pieces and result
        {0x0061C000, 0x7000}, // mode, counters, players, arena, input records, width
        {0x00700000, 0x3000}, // fighter records and a routine record
        {0x00710000, 0x1000}, {0x00720000, 0x7000},
    };
    return ranges;
}

inline void CommitAll() {
    memory::Reserve();
    for (const GuestBlock& range : Ranges()) {
        memory::Commit(range.address, range.size, memory::PAGE_READWRITE);
    }
}

inline void DecommitAll() {
    for (const GuestBlock& range : Ranges()) {
        memory::Decommit(range.address, range.size);
    }
}

inline void Zero() {
    for (const GuestBlock& range : Ranges()) {
        std::memset(memory::GuestBase() + range.address, 0, range.size);
    }
}

inline void Put32(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

inline uint32_t Get32(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

inline void PutPlayer(uint32_t player, uint32_t offset, uint32_t value) {
    Put32(PLAYER_RECORDS[player] + offset, value);
}

// A fight in progress: both players with fighter records whose words mix small values, guest
// addresses and negative floats, START on button 3 and BACK on button 9.
inline void WriteFight() {
    Zero();
    Put32(game::MODE_WORD, 4);
    Put32(game::ACTIVE_STATE_WORD, 0x00181000);
    for (uint32_t player = 0; player < 2; ++player) {
        PutPlayer(player, PLAYER_PORT, player);
        PutPlayer(player, PLAYER_HEALTH, std::bit_cast<uint32_t>(player == 0 ? 0.75f : 0.5f));
        PutPlayer(player, PLAYER_ROUNDS_WON, player);
        PutPlayer(player, PLAYER_CHARACTER, 3 + 4 * player);
        PutPlayer(player, PLAYER_FIGHTER, FIGHTERS[player]);
        for (uint32_t i = 0; i < FIGHTER_RECORD_BYTES / 4; ++i) {
            const uint32_t value = i % 3 == 0   ? i * 7 + player
                                   : i % 3 == 1 ? 0x00400000 + i
                                                : std::bit_cast<uint32_t>(-1.0f - float(i));
            Put32(FIGHTERS[player] + 4 * i, value);
        }
        Put32(FIGHTERS[player] + 0x20, ROUTINE_RECORD);
        Put32(FIGHTERS[player] + 0x24, 41);
        Put32(FIGHTERS[player] + 0x20C, 2 + player);
        Put32(FIGHTERS[player] + 0x214, 0x0102 + player);
    }
    Put32(ROUTINE_RECORD + 4, 41);
    Put32(ROUTINE_RECORD + 0x30, 0x0000ABCD);
    Put32(FRAME_COUNTERS[0], 100);
    Put32(FRAME_COUNTERS[1], 100);
    Put32(ARENA_WORD, 3);
    Put32(SCREEN_WIDTH_WORD, 640);
    for (uint32_t i = 0; i < 16; ++i) {
        Put32(BUTTON_MAP + 8 * i, i == 12 ? 1 : 0); // button 12 is an analog one
        Put32(BUTTON_MAP + 8 * i + 4, i == 3 ? 16 : i == 9 || i == 12 ? 32 : 1u << (i % 4));
        Put32(BUTTON_BITS + 12 * i, 1u << i);
    }
    Put32(INPUT_RECORDS + 8, 0x00630000);
    Put32(INPUT_RECORDS + INPUT_RECORD_BYTES + 8, 0x00630100);
    Put32(INPUT_RECORDS + 16, 0x0000FFFF);
    Put32(INPUT_RECORDS + 24, 0x807F807F);
    Put32(TWISTER_INDEX, 630);
    Put32(TWISTER_STATE + 4 * 6, 0x600D5EED);
}

// The chess game (mode 9) or the puzzle game (mode 6) with their records and blocks.
inline void WriteSpecial(uint32_t mode) {
    WriteFight();
    Put32(game::MODE_WORD, mode);
    if (mode == game::MODE_PUZZLE) {
        Put32(PUZZLE_RECORD_WORD, PUZZLE_RECORD);
        for (uint32_t i = 0; i < 328 / 4; ++i) {
            Put32(PUZZLE_RECORD + 4 * i, i * 3);
        }
        Put32(PUZZLE_RECORD + 0x5C, PUZZLE_RECORD + 0x200); // one of the 40-byte blocks
        for (uint32_t offset : {0x4Cu, 0x50u, 0x54u, 0x58u, 0x60u, 0x64u, 0x68u}) {
            Put32(PUZZLE_RECORD + offset, 0);
        }
        return;
    }
    Put32(CHESS_RECORD_WORD, CHESS_RECORD);
    for (uint32_t i = 0; i < 444 / 4; ++i) {
        Put32(CHESS_RECORD + 4 * i, i + 1000);
    }
    Put32(CHESS_RECORD + 0x38, CHESS_BOARD);
    Put32(CHESS_RECORD + 0x3C, TEAM_TABLES[0]);
    Put32(CHESS_RECORD + 0x40, TEAM_TABLES[1]);
    for (uint32_t i = 0; i < 5204 / 4; ++i) {
        Put32(CHESS_BOARD + 4 * i, i ^ 0x55);
    }
    for (uint32_t team = 0; team < 2; ++team) {
        for (uint32_t i = 0; i < 17; ++i) {
            const uint32_t block = TEAM_BLOCKS + (team * 17 + i) * 144;
            Put32(TEAM_TABLES[team] + 8 + 4 * i, block);
            Put32(block, team * 100 + i);
        }
    }
    for (uint32_t player = 0; player < 2; ++player) {
        for (uint32_t piece = 0; piece < CHESS_PIECE_COUNT; ++piece) {
            Put32(CHESS_PIECES[player] + 4 * piece, 10 * player + piece);
        }
    }
}

} // namespace edition_a::image
