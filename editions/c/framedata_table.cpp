// Edition C's frame-data record: when frame data apply, the game's frame counter, both fighters'
// samples and names, read from the game's player and fighter records.

#include "editions/c/framedata_table.h"

#include <string>

#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/framedata/framedata.h"

namespace framedata {

namespace {

constexpr uint32_t FRAME_WORD = 0x00829304;
constexpr uint32_t GUARD_WORD = 0x004D7C38;
constexpr uint32_t GUARD_OPTION_WORD = 0x00831A40;
constexpr uint32_t GUARD_OPTION_BIT = 1u << 2;
constexpr uint32_t ROUTINE_CAN_ACT = 0x001CD680;
constexpr uint32_t ROUTINE_RECOVERING = 0x001CCF60;
constexpr uint32_t MODE_PRACTICE = 9;
constexpr uint32_t MODE_VERSUS = 6;

// Player record words.
constexpr uint32_t P_CONTROL = 0x0C;
constexpr uint32_t PLAYER_BYTES = 0x48;
// The routine object's routine word, and the bytes that must be there.
constexpr uint32_t ROUTINE_WORD = 0x30;
constexpr uint32_t ROUTINE_BYTES = 0x34;
// Fighter record words.
constexpr uint32_t F_GUARD_OBJECT = 0x30;
constexpr uint32_t F_GUARD_OWNER = 0x34;
constexpr uint32_t F_CONTACT = 0x304;
constexpr uint32_t F_GUARD_BLOCKS = 0x30C; // two words
constexpr uint32_t F_GUARD_TIMES = 0x314;  // two words
constexpr uint32_t F_BUSY = 0x320;
constexpr uint32_t F_HIT = 0x380;
constexpr uint32_t F_MOVE = 0x388;
constexpr uint32_t FIGHTER_BYTES = 0x38C;
// The guard object's two words compared with the guard word.
constexpr uint32_t K_FIRST = 0xD4;
constexpr uint32_t K_SECOND = 0x34;
constexpr uint32_t GUARD_OBJECT_BYTES = K_FIRST + 4;

bool applies() {
    const uint32_t mode = game::Mode();
    return (mode == MODE_PRACTICE || (mode == MODE_VERSUS && VersusAllowed())) &&
           !game::AtMenus() && game::FightSetups() != 0;
}

uint32_t frame() {
    return guest::Word(FRAME_WORD);
}

uint32_t routineOf(uint32_t player) {
    const uint32_t routine = guest::Word(player + game::PLAYER_ROUTINE);
    if (routine == 0 || !memory::IsCommitted(routine, ROUTINE_BYTES)) {
        return 0;
    }
    return guest::Word(routine + ROUTINE_WORD);
}

// The guard object when it is committed and names the fighter back; 0 otherwise.
uint32_t guardObject(uint32_t fighter) {
    const uint32_t object = guest::Word(fighter + F_GUARD_OBJECT);
    if (object == 0 || !memory::IsCommitted(object, GUARD_OBJECT_BYTES) ||
        guest::Word(object + 4) != fighter + F_GUARD_OWNER) {
        return 0;
    }
    return object;
}

} // namespace

bool SampleFighterC(int port, FighterSample& out) {
    if (port < 0 || port > 1) {
        return false;
    }
    const uint32_t player = game::PLAYER_RECORDS[port];
    if (!memory::IsCommitted(player, PLAYER_BYTES)) {
        return false;
    }
    const uint32_t fighter = guest::Word(player + game::PLAYER_FIGHTER);
    if (fighter == 0 || !memory::IsCommitted(fighter, FIGHTER_BYTES)) {
        return false;
    }
    const uint32_t move = guest::Word(fighter + F_MOVE);
    const uint32_t now = frame();
    const uint32_t busy = guest::Word(fighter + F_BUSY);
    const bool control = guest::Word(player + P_CONTROL) != 0;
    const uint32_t routine = routineOf(player);

    FighterSample s;
    const bool held_move =
        ((move & 0x200) != 0 && move != 0x420D) || (move & 0x800) != 0 || move == 0x6000;
    s.canAct = now >= busy && control && (!held_move || routine == ROUTINE_CAN_ACT);
    s.canActNext = control && routine == ROUTINE_RECOVERING && now + 1 >= busy;
    s.neutral = control && move == 0;
    const uint32_t guard_object = guardObject(fighter);
    const uint32_t guard = guest::Word(GUARD_WORD);
    const bool guarding = (guard_object != 0 && (guest::Word(guard_object + K_FIRST) == guard ||
                                                 guest::Word(guard_object + K_SECOND) == guard)) ||
                          move == 0x60C;
    if (guarding && control && move != 0x605 && move != 0x3202 &&
        now >= guest::Word(fighter + F_GUARD_TIMES) &&
        now >= guest::Word(fighter + F_GUARD_TIMES + 4)) {
        s.guardFlag = (guest::Word(GUARD_OPTION_WORD) & GUARD_OPTION_BIT) != 0;
        s.canGuard = s.guardFlag && guest::Word(fighter + F_GUARD_BLOCKS) == 0 &&
                     guest::Word(fighter + F_GUARD_BLOCKS + 4) == 0;
    }
    s.hitActive = guest::Word(fighter + F_HIT) == 2;
    const uint32_t contact = guest::Word(fighter + F_CONTACT);
    s.contact = contact == 1 || contact == 2 ? static_cast<int32_t>(contact) : 0;
    out = s;
    return true;
}

const char* FighterRecord(int player) {
    // Game thread only, like every caller of the record.
    static std::string name;
    if (player < 0 || player > 1) {
        return nullptr;
    }
    const uint32_t character = guest::Word(game::PLAYER_RECORDS[player] + game::PLAYER_CHARACTER);
    if (character >= autopilot::c::SLOTS) {
        return nullptr;
    }
    name = autopilot::c::CharacterName(character);
    return name.empty() ? nullptr : name.c_str();
}

FrameDataOps EditionCOps() {
    FrameDataOps ops;
    ops.applies = applies;
    ops.frame = frame;
    ops.sample = SampleFighterC;
    ops.fighterName = FighterRecord;
    ops.waitAfterRecovery = 1;
    ops.refineGuard = 1;
    return ops;
}

} // namespace framedata
