// Edition A's frame-data record: when frame data apply, the game's frame counter, both fighters'
// samples and names, read from the game's player and fighter records.

#include "editions/a/framedata.h"

#include <string>

#include "editions/a/game_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/name_table.h"

namespace edition_a {

namespace {

constexpr uint32_t FRAME_WORD = 0x0061C418;
constexpr uint32_t PLAYER_RECORDS[2] = {0x00620FC4, 0x00621030};
constexpr framedata::NameTable NAMES = {.indexWords = {0x00621018, 0x00621084},
                                        .base = 0x003F89E0,
                                        .entryBytes = 16,
                                        .lastIndex = 39,
                                        .nameChars = 32};
constexpr uint32_t GUARD_WORD = 0x00381024;
constexpr uint32_t GUARD_OPTION_WORD = 0x00620F20;
constexpr uint32_t GUARD_OPTION_BIT = 1u << 2;
constexpr uint32_t ANIMATION_CAN_ACT = 0x00145C60;
constexpr uint32_t ANIMATION_RECOVERING = 0x001455F0;
constexpr uint32_t GAME_MODE_PRACTICE = 4;
constexpr uint32_t GAME_MODE_VERSUS = 1;

// Player record words.
constexpr uint32_t P_STATE = 0x08;
constexpr uint32_t P_CONTROL = 0x0C;
constexpr uint32_t P_FIGHTER = 0x58;
constexpr uint32_t PLAYER_BYTES = 0x5C;
// Fighter record words.
constexpr uint32_t F_ANIMATION_OBJECT = 0x20;
constexpr uint32_t F_ANIMATION_OWNER = 0x24;
constexpr uint32_t F_GUARD_OBJECT = 0x30;
constexpr uint32_t F_GUARD_OWNER = 0x34;
constexpr uint32_t F_CONTACT = 0x1BC;
constexpr uint32_t F_GUARD_BLOCKS = 0x1C4; // two words
constexpr uint32_t F_GUARD_TIMES = 0x1CC;  // two words
constexpr uint32_t F_BUSY = 0x1D8;
constexpr uint32_t F_HIT = 0x20C;
constexpr uint32_t F_MOVE = 0x214;
constexpr uint32_t FIGHTER_BYTES = 0x218;

// The object a fighter word names when it is committed over `bytes` and names the fighter back
// (its word at +4 is the fighter's owner word); 0 otherwise.
uint32_t ownedObject(uint32_t fighter, uint32_t object_word, uint32_t owner_word, uint32_t bytes) {
    const uint32_t object = guest::Word(fighter + object_word);
    if (object == 0 || !memory::IsCommitted(object, bytes) ||
        guest::Word(object + 4) != fighter + owner_word) {
        return 0;
    }
    return object;
}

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
    if (port < 0 || port > 1) {
        return false;
    }
    const uint32_t player = PLAYER_RECORDS[port];
    if (!memory::IsCommitted(player, PLAYER_BYTES)) {
        return false;
    }
    const uint32_t fighter = guest::Word(player + P_FIGHTER);
    const uint32_t state = guest::Word(player + P_STATE);
    if (fighter == 0 || !memory::IsCommitted(fighter, FIGHTER_BYTES) ||
        (state != 2 && state != 3)) {
        return false;
    }
    const uint32_t move = guest::Word(fighter + F_MOVE);
    const uint32_t now = guest::Word(FRAME_WORD);
    const uint32_t busy = guest::Word(fighter + F_BUSY);
    const bool control = guest::Word(player + P_CONTROL) != 0;
    const uint32_t animation_object =
        ownedObject(fighter, F_ANIMATION_OBJECT, F_ANIMATION_OWNER, 0x34);
    const uint32_t animation = animation_object ? guest::Word(animation_object + 0x30) : 0;

    framedata::FighterSample s;
    const bool held_move =
        ((move & 0x200) != 0 && move != 0x420D) || (move & 0x800) != 0 || move == 0x6000;
    s.canAct = now >= busy && control && (!held_move || animation == ANIMATION_CAN_ACT);
    s.canActNext = control && animation == ANIMATION_RECOVERING && now + 1 >= busy;
    s.neutral = control && move == 0;
    const uint32_t guard_object = ownedObject(fighter, F_GUARD_OBJECT, F_GUARD_OWNER, 0xB8);
    const uint32_t guard = guest::Word(GUARD_WORD);
    const bool guarding = (guard_object != 0 && (guest::Word(guard_object + 0xB4) == guard ||
                                                 guest::Word(guard_object + 0x30) == guard)) ||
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

const char* FighterName(int port) {
    // Game thread only, like every caller of the record.
    static std::string name;
    return framedata::ReadTableName(NAMES, port, name);
}

framedata::FrameDataOps FrameDataOps() {
    framedata::FrameDataOps ops;
    ops.applies = applies;
    ops.frame = frame;
    ops.sample = SampleFighter;
    ops.fighterName = FighterName;
    ops.waitAfterRecovery = 1;
    ops.refineGuard = 1;
    return ops;
}

} // namespace edition_a
