/*
 * Builds one side's frame-data sample by following guest addresses from the player record to the
 * fighter record and on to the routine and guard objects. SampleByLayout checks that the records
 * are committed before reading them, then ReadActions derives the action fields from the busy
 * frame, control, move and routine. Guard, hit and contact follow. The result is built in a local
 * sample, so a failed read leaves the caller's untouched.
 */
#include "runtime/training/framedata/fighter_layout.h"

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"

namespace framedata {

namespace {

constexpr uint32_t GUARDING_MOVE = 0x60C;
constexpr uint32_t GUARD_BREAK_MOVES[2] = {0x605, 0x3202};

// The object `record`'s word names, 0 when it is out of reach or does not name the record back.
uint32_t namedObject(uint32_t record, const NamedObject& object) {
    // The record itself must already be checked by the caller. The back reference rejects a stale
    // address whose memory now holds another object.
    const uint32_t address = guest::Word(record + object.word);
    if (address == 0 || !memory::IsCommitted(address, object.bytes) ||
        (object.owner != 0 && guest::Word(address + 4) != record + object.owner)) {
        return 0;
    }
    return address;
}

} // namespace

bool HeldMove(uint32_t move) {
    // 0x605 has bit 0x200 and is held; 0x420D has it too but is excepted, and 0x6000 has neither
    // bit but is included.
    return ((move & 0x200) != 0 && move != 0x420D) || (move & 0x800) != 0 || move == 0x6000;
}

bool GuardBroken(uint32_t move) {
    return move == GUARD_BREAK_MOVES[0] || move == GUARD_BREAK_MOVES[1];
}

void ReadActions(uint32_t now, uint32_t busy, bool control, uint32_t move, uint32_t routine,
                 uint32_t routine_can_act, uint32_t routine_recovering, FighterSample& out) {
    // With busy 100 at frame 99, canAct is false, while canActNext is true if the routine is
    // recovering. A held move also needs the can-act routine once frame 100 comes.
    out.canAct = now >= busy && control && (!HeldMove(move) || routine == routine_can_act);
    out.canActNext = control && routine == routine_recovering && now + 1 >= busy;
    out.neutral = control && move == 0;
}

bool SampleByLayout(const FighterLayout& layout, int port, FighterSample& out) {
    if (port < 0 || port > 1) {
        return false;
    }
    const uint32_t player = layout.player_records[port];
    // The byte counts must cover each offset read from these records below, as those reads have no
    // further range check.
    if (!memory::IsCommitted(player, layout.player_bytes)) {
        return false;
    }
    const uint32_t fighter = guest::Word(player + layout.player_fighter);
    if (fighter == 0 || !memory::IsCommitted(fighter, layout.fighter_bytes)) {
        return false;
    }
    if (layout.player_state != NO_WORD) {
        const uint32_t state = guest::Word(player + layout.player_state);
        if (state != 2 && state != 3) {
            return false;
        }
    }
    const uint32_t move = guest::Word(fighter + layout.fighter_move);
    const uint32_t now = guest::Word(layout.frame_word);
    const bool control = guest::Word(player + layout.player_control) != 0;
    const uint32_t routine_object =
        namedObject(layout.routine_in_player ? player : fighter, layout.routine);
    // A missing routine object reads as routine 0, so a held move stays unable to act unless the
    // layout's can-act value is 0.
    const uint32_t routine = routine_object ? guest::Word(routine_object + layout.routine_word) : 0;

    FighterSample s;
    ReadActions(now, guest::Word(fighter + layout.fighter_busy), control, move, routine,
                layout.routine_can_act, layout.routine_recovering, s);
    const uint32_t guard_object = namedObject(fighter, layout.guard);
    const uint32_t guard = guest::Word(layout.guard_word);
    const bool guarding = (guard_object != 0 &&
                           (guest::Word(guard_object + layout.guard_object_words[0]) == guard ||
                            guest::Word(guard_object + layout.guard_object_words[1]) == guard)) ||
                          move == GUARDING_MOVE;
    // Guarding alone is not enough: the player needs control, no guard break may run, and both
    // guard times must have passed.
    if (guarding && control && !GuardBroken(move) &&
        now >= guest::Word(fighter + layout.fighter_guard_times) &&
        now >= guest::Word(fighter + layout.fighter_guard_times + 4)) {
        s.guardFlag = (guest::Word(layout.guard_option_word) & layout.guard_option_bit) != 0;
        // guardFlag follows the option bit alone; canGuard also needs both blocking words at zero.
        s.canGuard = s.guardFlag && guest::Word(fighter + layout.fighter_guard_blocks) == 0 &&
                     guest::Word(fighter + layout.fighter_guard_blocks + 4) == 0;
    }
    s.hitActive = guest::Word(fighter + layout.fighter_hit) == 2;
    const uint32_t contact = guest::Word(fighter + layout.fighter_contact);
    // Other contact values are folded to 0, no contact.
    s.contact = contact == 1 || contact == 2 ? static_cast<int32_t>(contact) : 0;
    out = s;
    return true;
}

} // namespace framedata
