// Edition B's game in a fight, for the game adapter's conformance suite.

#include <cstring>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"
#include "runtime/kernel/memory.h"
#include "tests/editions/b/edition_b_fixture.h"
#include "tests/training/adapter_conformance.h"

namespace {

constexpr uint32_t FIGHTERS = 0x00500000; // two records, a page each

void put(uint32_t address, uint32_t value) {
    guesttest::Put(address, value);
}

} // namespace

void PrepareAdapterFixture() {
    ASSERT_TRUE(memory::Reserve());
    for (const auto& page : edition_b::GAME_PAGES) {
        ASSERT_TRUE(memory::Commit(page.address, page.size, memory::PAGE_READWRITE));
    }
    ASSERT_TRUE(memory::Commit(FIGHTERS, 0x2000, memory::PAGE_READWRITE));
    std::memset(guesttest::At(FIGHTERS), 0, 0x2000);
    for (uint32_t player = 0; player < 2; ++player) {
        const uint32_t record = FIGHTERS + 0x1000 * player;
        put(game::FIGHTER_RECORDS[player], record);
        put(record + 0x144, 3 + player);
        put(record + 0x194, 0x0102);
        put(game::CHARACTERS[player], 3 + player);
        put(game::HEALTH[player], guesttest::FloatBits(0.75f));
    }
    put(game::MODE_WORD, 1);
    put(game::ACTIVE_STATE_WORD, game::FIGHT_STATE);
    put(game::ROUND_WORD, 1);
    put(game::TIME_WORD, 60);
    // START is pad code 16 on logical bit 0x20; player 1 plays on port 0 holding it.
    put(edition_b::BUTTON_MAP + 4, 16);
    put(edition_b::BUTTON_BITS, 0x20);
    put(edition_b::PORTS[1], 1);
    put(edition_b::INPUT_AREA + 4, 0x0000003F);
}

void ReturnFixtureToMenu() {
    put(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
}
