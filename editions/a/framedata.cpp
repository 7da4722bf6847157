// Edition A's frame-data record: when frame data apply, the game's frame counter, both fighters'
// samples and names, read from the game's player and fighter records.

#include "editions/a/framedata.h"

#include "editions/a/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/training/framedata/fighter_layout.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/name_table.h"

namespace edition_a {

namespace {

// Shared by LAYOUT and frame(), so fighter samples and the reported frame number follow the same
// counter.
constexpr uint32_t FRAME_WORD = 0x0061C418;
constexpr uint32_t PLAYER_RECORDS[2] = {0x00620FC4, 0x00621030};
// The index words are the character words of the two player records, at offset 0x54: 0x00620FC4 +
// 0x54 = 0x00621018.
constexpr framedata::NameTable NAMES = {.indexWords = {0x00621018, 0x00621084},
                                        .base = 0x003F89E0,
                                        .entryBytes = 16,
                                        .lastIndex = 39,
                                        .nameChars = 32};
constexpr uint32_t GAME_MODE_PRACTICE = 4;
constexpr uint32_t GAME_MODE_VERSUS = 1;

// Each byte count ends right after the highest offset listed for its block: player_fighter 0x58 +
// 4 = 0x5C, fighter_move 0x214 + 4 = 0x218, routine_word 0x30 + 4 = 0x34. A field added further
// out needs a larger count.
constexpr framedata::FighterLayout LAYOUT = {
    .frame_word = FRAME_WORD,
    .player_records = {PLAYER_RECORDS[0], PLAYER_RECORDS[1]},
    .player_bytes = 0x5C,
    .player_control = 0x0C,
    .player_fighter = 0x58,
    .player_state = 0x08,
    .fighter_bytes = 0x218,
    .fighter_move = 0x214,
    .fighter_busy = 0x1D8,
    .fighter_guard_times = 0x1CC,
    .fighter_guard_blocks = 0x1C4,
    .fighter_hit = 0x20C,
    .fighter_contact = 0x1BC,
    .routine = {.word = 0x20, .owner = 0x24, .bytes = 0x34},
    .routine_in_player = false,
    .routine_word = 0x30,
    .routine_can_act = 0x00145C60,
    .routine_recovering = 0x001455F0,
    .guard = {.word = 0x30, .owner = 0x34, .bytes = 0xB8},
    .guard_object_words = {0xB4, 0x30},
    .guard_word = 0x00381024,
    .guard_option_word = 0x00620F20,
    .guard_option_bit = 1u << 2,
};

// Practice qualifies by its mode alone, versus only with VersusAllowed. A non-zero FightSetups
// says that some fight has been set up since start-up, not that one is running now, so AtMenus is
// needed to rule out the menus after a fight.
bool applies() {
    const uint32_t mode = game::Mode();
    return (mode == GAME_MODE_PRACTICE ||
            (mode == GAME_MODE_VERSUS && framedata::VersusAllowed())) &&
           !game::AtMenus() && game::FightSetups() != 0;
}

uint32_t frame() {
    return guest::Word(FRAME_WORD);
}

} // namespace

bool SampleFighter(int port, framedata::FighterSample& out) {
    return framedata::SampleByLayout(LAYOUT, port, out);
}

const char* FighterName(int port) {
    return framedata::ReadTableName(NAMES, port);
}

framedata::FrameDataOps FrameDataOps() {
    return {.applies = applies,
            .frame = frame,
            .sample = SampleFighter,
            .fighterName = FighterName,
            .waitAfterRecovery = 1,
            .refineGuard = 1};
}

} // namespace edition_a
