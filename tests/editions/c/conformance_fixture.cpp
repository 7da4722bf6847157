// Edition C's game in a fight, for the game adapter's conformance suite.

#include <cstring>

#include "editions/c/game_state.h"
#include "runtime/kernel/memory.h"
#include "tests/editions/c/edition_c_fixture.h"
#include "tests/training/adapter_conformance.h"

namespace {

constexpr uint32_t FIGHTERS = 0x00500000; // two records, a page each
constexpr uint32_t FIGHT_STATE = 0x00098000;

void put(uint32_t address, uint32_t value) {
    guesttest::Put(address, value);
}

} // namespace

void PrepareAdapterFixture() {
    ASSERT_TRUE(memory::Reserve());
    for (const auto& page : edition_c::GAME_PAGES) {
        ASSERT_TRUE(memory::Commit(page.address, page.size, memory::PAGE_READWRITE));
    }
    ASSERT_TRUE(memory::Commit(FIGHTERS, 0x2000, memory::PAGE_READWRITE));
    std::memset(guesttest::At(FIGHTERS), 0, 0x2000);
    for (uint32_t player = 0; player < 2; ++player) {
        const uint32_t record = FIGHTERS + 0x1000 * player;
        const uint32_t fields = game::PLAYER_RECORDS[player];
        put(fields + game::PLAYER_FIGHTER, record);
        put(fields + game::PLAYER_CHARACTER, 3 + player);
        put(fields + game::PLAYER_HEALTH, guesttest::FloatBits(0.75f));
        put(record + 0x388, 0x0102);
    }
    put(game::MODE_WORD, game::MODE_VERSUS);
    put(game::ACTIVE_STATE_WORD, FIGHT_STATE);
    // START is pad button 16 on logical bit 0x20; port 0 holds it.
    put(game::BUTTON_MAP + 4, 16);
    put(game::DEFAULT_PAD_RECORD, 0x20);
    put(game::INPUT_RECORDS + game::INPUT_NOW, 0x0000003F);
}

void ReturnFixtureToMenu() {
    put(game::ACTIVE_STATE_WORD, game::MAIN_MENU_STATE);
}
