// Edition C's frame-data record: when frame data apply, the game's frame counter, both fighters'
// samples and names, read from the game's player and fighter records.

#include "editions/c/framedata_table.h"

#include <string>

#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/framedata/fighter_layout.h"
#include "runtime/training/framedata/framedata.h"

namespace framedata {

namespace {

// The same word as game::FRAME_COUNTERS[1].
constexpr uint32_t FRAME_WORD = 0x00829304;
constexpr uint32_t MODE_PRACTICE = 9;
constexpr uint32_t MODE_VERSUS = 6;

// The fighter, routine and guard sizes end just past the highest offset listed for their block:
// 0x388 + 4 = 0x38C, 0x30 + 4 = 0x34, 0xD4 + 4 = 0xD8. The player size is the whole record, 0x48 =
// 72 bytes.
constexpr FighterLayout LAYOUT = {
    .frame_word = FRAME_WORD,
    .player_records = {game::PLAYER_RECORDS[0], game::PLAYER_RECORDS[1]},
    .player_bytes = 0x48,
    .player_control = 0x0C,
    .player_fighter = game::PLAYER_FIGHTER,
    .fighter_bytes = 0x38C,
    .fighter_move = 0x388,
    .fighter_busy = 0x320,
    .fighter_guard_times = 0x314,
    .fighter_guard_blocks = 0x30C,
    .fighter_hit = 0x380,
    .fighter_contact = 0x304,
    .routine = {.word = game::PLAYER_ROUTINE, .owner = 0, .bytes = 0x34},
    .routine_in_player = true,
    .routine_word = 0x30,
    .routine_can_act = 0x001CD680,
    .routine_recovering = 0x001CCF60,
    .guard = {.word = 0x30, .owner = 0x34, .bytes = 0xD8},
    .guard_object_words = {0xD4, 0x34},
    .guard_word = 0x004D7C38,
    .guard_option_word = 0x00831A40,
    .guard_option_bit = 1u << 2,
};

// The fight-setup count only grows, so it keeps frame data off just until the first fight; later
// returns to the menus are caught by AtMenus.
bool applies() {
    const uint32_t mode = game::Mode();
    return (mode == MODE_PRACTICE || (mode == MODE_VERSUS && VersusAllowed())) &&
           !game::AtMenus() && game::FightSetups() != 0;
}

uint32_t frame() {
    return guest::Word(FRAME_WORD);
}

} // namespace

bool SampleFighterC(int port, FighterSample& out) {
    return SampleByLayout(LAYOUT, port, out);
}

// The result points into one shared string, so the next call that finds a character replaces it,
// even for the other player. Copy the first name before asking for the second.
const char* FighterRecord(int player) {
    // Game thread only, like every caller of the record.
    static std::string name;
    if (player < 0 || player > 1) {
        return nullptr;
    }
    const uint32_t character = guest::Word(game::PLAYER_RECORDS[player] + game::PLAYER_CHARACTER);
    // The word comes from guest memory and is compared unsigned, so an index of -1 reads as
    // 0xFFFFFFFF and is refused too.
    if (character >= autopilot::c::SLOTS) {
        return nullptr;
    }
    name = autopilot::c::CharacterName(character);
    return name.empty() ? nullptr : name.c_str();
}

// applies and frame are local to this file and reach the shared frame-data code only as pointers
// in this record.
FrameDataOps EditionCOps() {
    return {.applies = applies,
            .frame = frame,
            .sample = SampleFighterC,
            .fighterName = FighterRecord,
            .waitAfterRecovery = 1,
            .refineGuard = 1};
}

} // namespace framedata
