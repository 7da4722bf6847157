// Two PCs of edition B met in one process: frame counters of 100 and 5000, other options, each
// PC's own player on port 0 with its own button layouts, the same fight.

#include "tests/editions/two_pcs.h"

#include <cstring>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"

namespace {

using namespace edition_b;

inline constexpr uint32_t FIGHTERS[2] = {0x00500000, 0x00501000};
inline constexpr uint32_t COSTUMES = 0x00501F00;

const std::vector<GuestBlock>& ranges() {
    static const std::vector<GuestBlock> blocks = {
        {0x0024C000, 0x1000}, // the arena
        {0x00266000, 0x1000}, // the ports
        {0x00271000, 0x3000}, // the characters, the costume pointers
        {0x002EA000, 0x1000}, // the fighter records' addresses
        {0x0031F000, 0x1000}, // the options
        {0x0042A000, 0x3000}, // mode, counters, layouts, the fight's words
        {0x00500000, 0x2000}, // fighter records and costume words
    };
    return blocks;
}

void put(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

uint32_t get(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

void loadPc(int pc) {
    for (const GuestBlock& range : ranges()) {
        std::memset(memory::GuestBase() + range.address, 0, range.size);
    }
    put(game::MODE_WORD, 2);
    put(game::CHARACTERS[0], 5);
    put(game::CHARACTERS[1], 11);
    put(game::ARENA_WORD, 3);
    for (uint32_t player = 0; player < 2; ++player) {
        put(game::FRAME_COUNTERS[player], (pc == 0 ? 100 : 5000) + player);
        put(COSTUME_POINTERS[player], COSTUMES + 4 * player);
        put(COSTUMES + 4 * player, 2 - player);
        // The same fight on both PCs: its fighters, health and rounds.
        put(game::FIGHTER_RECORDS[player], FIGHTERS[player]);
        for (uint32_t offset = 0; offset < FIGHTER_RECORD_BYTES; offset += 4) {
            put(FIGHTERS[player] + offset, offset * 2654435761u + player);
        }
        put(game::HEALTH[player], 0x3F400000); // 0.75
        put(game::ROUND_WINS[player], player);
        // Side `pc`'s player plays on port 0.
        put(PORTS[player], player == static_cast<uint32_t>(pc) ? 0 : 1);
        for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
            put(LAYOUTS[player] + 4 * i, 100 * (2 * pc + player + 1) + i);
        }
    }
    put(game::ROUND_WORD, 2);
    put(game::TIME_WORD, 45);
    const uint32_t options[2][5] = {{3, 60, 1, 0, 2}, {5, 99, 0, 1, 4}};
    for (uint32_t i = 0; i < 5; ++i) {
        put(OPTIONS[i], options[pc][i]);
    }
}

// The options and both players' button layouts.
std::vector<uint32_t> taken() {
    std::vector<uint32_t> words;
    for (uint32_t address : OPTIONS) {
        words.push_back(get(address));
    }
    for (uint32_t player = 0; player < 2; ++player) {
        for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
            words.push_back(get(LAYOUTS[player] + 4 * i));
        }
    }
    return words;
}

std::vector<uint32_t> agreed() {
    std::vector<uint32_t> words = {get(game::FRAME_COUNTERS[0]), get(game::FRAME_COUNTERS[1])};
    const std::vector<uint32_t> rest = taken();
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

// Side 0's options and its player's layout, side 1's player's layout from side 1.
std::vector<uint32_t> expected() {
    std::vector<uint32_t> words = {5000 + 4096, 5001 + 4096, 3, 60, 1, 0, 2};
    for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
        words.push_back(100 + i);
    }
    for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
        words.push_back(400 + i);
    }
    return words;
}

const two_pcs::Images FIGHT = {
    .name = "Fight",
    .ranges = ranges(),
    .load = loadPc,
    .agreed = agreed,
    .expected = expected(),
    .short_peer_words = 13,
    .bad_words =
        {
            {6, OPTION_LIMIT, "netplay: the peer's rounds (65536) is out of range"},
            {10, 0xFFFFFFFF, "netplay: the peer's difficulty (4294967295) is out of range"},
        },
    .short_peer = two_pcs::ShortPeer::Refused,
    .kept = taken,
    .refusal_line = "netplay: the peer's setup has 13 words, not 64: its options and button "
                    "layout are not taken",
};

} // namespace

namespace two_pcs {
INSTANTIATE_TEST_SUITE_P(EditionB, TwoPcs, ::testing::Values(&FIGHT), PrintImages);
} // namespace two_pcs
