// Two PCs of edition C met in one process in a kart race: frame counters of 100 and 5000, and
// ports that read their buttons through pad records of their own controllers.

#include "tests/editions/two_pcs.h"

#include <cstring>

#include "editions/c/game_state.h"
#include "editions/c/race.h"
#include "tests/editions/c/edition_c_fixture.h"

namespace {

using namespace edition_c;
using guesttest::Get;
using guesttest::Put;

constexpr uint32_t RACE = 0x00600000;  // two pages
constexpr uint32_t KARTS = 0x00602000; // eight records in three pages
constexpr uint32_t OWN_PAD_RECORDS = 0x0054CD00;

std::vector<GuestBlock> ranges() {
    std::vector<GuestBlock> all;
    for (const auto& page : GAME_PAGES) {
        all.push_back({page.address, page.size});
    }
    all.push_back({RACE, 0x2000});
    all.push_back({KARTS, 0x3000});
    return all;
}

void loadPc(int pc) {
    std::memset(guesttest::At(RACE), 0, 0x2000);
    std::memset(guesttest::At(KARTS), 0, 0x3000);
    Put(game::MODE_WORD, game::MODE_KART_RACE);
    Put(game::TRACK_WORD, 44u);
    Put(game::RACE_RECORD_WORD, RACE);
    const uint32_t counter = pc == 0 ? 100 : 5000;
    Put(game::FRAME_COUNTERS[0], counter);
    Put(game::FRAME_COUNTERS[1], counter);
    for (uint32_t slot = 0; slot < KART_SLOTS; ++slot) {
        const uint32_t kart = KARTS + KART_RECORD_BYTES * slot;
        Put(kart + KART_SERIAL, 0x100 + slot);
        Put(kart + KART_KART, slot);
        Put(kart + KART_PLAYER, slot < 2 ? slot : 0xFFu);
        Put(kart + 600, 37 * slot);
        Put(RACE + RACE_KART_ENTRIES + 8 * slot, kart);
        Put(RACE + RACE_KART_ENTRIES + 8 * slot + 4, 0x100 + slot);
    }
    for (uint32_t player = 0; player < 4; ++player) {
        Put(game::RACE_KARTS + game::RACE_KART_STRIDE * player, player + 2);
    }
    // Each PC's ports 0 and 1 read through records of its own; ports 2 and 3 have none.
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t record = port < 2 ? OWN_PAD_RECORDS + 0x40 * (2 * pc + port) : 0;
        Put(game::INPUT_RECORDS + game::INPUT_RECORD_BYTES * port + game::INPUT_PAD_RECORD, record);
    }
}

std::vector<uint32_t> agreed() {
    std::vector<uint32_t> words = {Get<uint32_t>(game::FRAME_COUNTERS[0]),
                                   Get<uint32_t>(game::FRAME_COUNTERS[1])};
    for (uint32_t port = 0; port < 4; ++port) {
        words.push_back(Get<uint32_t>(game::INPUT_RECORDS + game::INPUT_RECORD_BYTES * port +
                                      game::INPUT_PAD_RECORD));
    }
    return words;
}

const two_pcs::Images KART_RACE = {
    .name = "KartRace",
    .ranges = ranges(),
    .load = loadPc,
    .agreed = agreed,
    // The later counters and a lead, and the default pad record wherever a port had one.
    .expected = {9096, 9096, game::DEFAULT_PAD_RECORD, game::DEFAULT_PAD_RECORD, 0, 0},
    .short_peer_words = 5,
    .bad_words = {},
};

} // namespace

namespace two_pcs {
INSTANTIATE_TEST_SUITE_P(EditionC, TwoPcs, ::testing::Values(&KART_RACE), PrintImages);
} // namespace two_pcs
