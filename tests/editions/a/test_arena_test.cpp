// BRUX_TEST_ARENA=12: at the menus, each frame start puts the arena cycle at arena 12's place in
// the game's arena list; an arena the list lacks changes nothing.

#include <gtest/gtest.h>

#include "editions/a/game_hooks.h"
#include "editions/a/game_state.h"
#include "runtime/training/frame_hooks.h"
#include "tests/editions/a/edition_a_fixture.h"

namespace {

using edition_a::EditionATest;

constexpr uint32_t ARENA_LIST = 0x003E4D30;
constexpr uint32_t CYCLE_PLACE = 0x00620F44;

TEST_F(EditionATest, TheTestArenaTakesItsPlaceInTheCycleAtTheMenus) {
    Commit(0x003E4000, 0x1000);
    struct Case {
        std::vector<uint32_t> list;
        uint32_t menu_state;
        uint32_t place;
    };
    const Case cases[] = {
        {{5, 12, 0xFFFFFFFF}, game::MAIN_MENU_STATE, 1},
        {{12, 5, 0xFFFFFFFF}, game::SELECT_STATES[2], 0},
        {{5, 12, 0xFFFFFFFF}, 0x00181000, 99},            // in a fight: nothing
        {{5, 0xFFFFFFFF, 12}, game::MAIN_MENU_STATE, 99}, // after the list's end
        {{5, 6, 7}, game::MAIN_MENU_STATE, 99},
    };
    uint64_t frame = 100;
    for (const Case& c : cases) {
        std::vector<uint32_t> list(64, 0);
        std::copy(c.list.begin(), c.list.end(), list.begin());
        Write(ARENA_LIST, list.data(), 4 * list.size());
        Put<uint32_t>(game::ACTIVE_STATE_WORD, c.menu_state);
        Put<uint32_t>(CYCLE_PLACE, 99);
        hooks::RunFrameStart(guest.context, ++frame);
        EXPECT_EQ(Get<uint32_t>(CYCLE_PLACE), c.place) << c.list[0] << " " << c.list[1];
    }
}

TEST_F(EditionATest, TheArenaSourceIsTheFightsArenaBelow64) {
    for (uint32_t arena : {0u, 63u, 64u, 0xFFFFFFFFu}) {
        Put<uint32_t>(0x00620F38, arena);
        EXPECT_EQ(edition_a::ArenaSource(), arena < 64 ? static_cast<int32_t>(arena) : -1);
    }
}

} // namespace
