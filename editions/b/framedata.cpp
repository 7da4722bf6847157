// Edition B's frame-data record: when frame data apply, the game's second frame counter, both
// fighters' samples and names, read from the fighter records and their action objects.

#include "editions/b/framedata.h"

#include "editions/b/fighters.h"
#include "editions/b/game_state.h"
#include "editions/b/rules.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/training/framedata/fighter_layout.h"
#include "runtime/training/framedata/name_table.h"

namespace edition_b {

namespace {

constexpr uint32_t MODE_VERSUS = 1;
constexpr uint32_t MODE_PRACTICE = 6;
constexpr uint32_t ACTION_OBJECTS = 0x002EA530; // per player
constexpr uint32_t ACTION_ROUTINE = 48;
constexpr uint32_t ACTION_OBJECT_BYTES = ACTION_ROUTINE + 4;
constexpr uint32_t ROUTINE_CAN_ACT = 0x000E7B70;
constexpr uint32_t ROUTINE_RECOVERING = 0x000E7480;
constexpr uint32_t FIGHT_RUNNING_WORD = 0x0042C744;
// The character words double as table indexes. Their value for no character, 24, is one past
// `lastIndex`, so it names no entry.
constexpr framedata::NameTable NAMES = {.indexWords = {game::CHARACTERS[0], game::CHARACTERS[1]},
                                        .base = 0x00243BDC,
                                        .entryBytes = 272,
                                        .lastIndex = 23,
                                        .nameChars = 32};

constexpr uint32_t KIND_CONTACT = 1;
constexpr uint32_t KIND_BLOCKED = 2;

bool applies() {
    if (guest::Word(game::ACTIVE_STATE_WORD) != game::FIGHT_STATE) {
        return false;
    }
    const uint32_t mode = game::Mode();
    return mode == MODE_PRACTICE || (mode == MODE_VERSUS && framedata::VersusAllowed());
}

// SampleFighter compares this value with the record's recovery frame, so the two must be counted
// by the same counter; another counter would shift the guard test by whatever the two differ.
uint32_t frame() {
    return guest::Word(game::FRAME_COUNTERS[1]);
}

// The routine word of the player's action object, 0 when it cannot be read.
uint32_t actionRoutine(int port) {
    // The table holds a pointer per player. The committed test spans 52 bytes, so that it takes in
    // the whole routine word at offsets 48 to 51.
    const uint32_t object = guest::Word(ACTION_OBJECTS + 4 * port);
    return object != 0 && memory::IsCommitted(object, ACTION_OBJECT_BYTES)
               ? guest::Word(object + ACTION_ROUTINE)
               : 0;
}

// Decides a contact once, on the first sample of a run of KIND_CONTACT, and repeats that answer
// until the kind changes, since the other fighter's hit count may move meanwhile. Kinds 0, 1, 1, 0
// with HITS at 0 on the second sample give 0, 2, 2, 0. An unreadable opponent record counts as 1.
int32_t contact(int port, uint32_t kind) {
    FrameDataState& state = FrameData();
    int32_t result = 0;
    if (kind == KIND_CONTACT) {
        if (state.kind[port] == KIND_CONTACT) {
            result = state.contact[port];
        } else {
            const uint32_t other = ReadableRecord(game::FIGHTER_RECORDS[1 - port]);
            result = other != 0 && FighterWord(other, fighter::HITS) == 0 ? 2 : 1;
        }
    } else if (kind == KIND_BLOCKED) {
        result = 2;
    }
    // Stored for other kinds too, so that the next KIND_CONTACT after a gap is decided afresh.
    state.kind[port] = kind;
    state.contact[port] = result;
    return result;
}

} // namespace

FrameDataState& FrameData() {
    static FrameDataState state;
    return state;
}

bool SampleFighter(int port, framedata::FighterSample& out) {
    if (port < 0 || port > 1) {
        return false;
    }
    // Comes before the record test, so it runs even when the sample then fails.
    if (framedata::SparringActive() == 0) {
        rules::StringMarks(port);
    }
    const uint32_t record = ReadableRecord(game::FIGHTER_RECORDS[port]);
    if (record == 0) {
        return false;
    }
    const uint32_t now = frame();
    const uint32_t state = FighterWord(record, fighter::STATE);
    const uint32_t busy = FighterWord(record, fighter::BUSY_FRAME);
    // The health is a float tested by its bits: 0.0 is the all-zero word.
    const bool alive = guest::Word(game::HEALTH[port]) != 0;
    const uint32_t routine = actionRoutine(port);

    framedata::FighterSample s;
    framedata::ReadActions(now, busy, alive, state, routine, ROUTINE_CAN_ACT, ROUTINE_RECOVERING,
                           s);
    // Guarding needs all of these at once. The recovery frame itself already counts as free: with
    // 500 in the record, frame 499 cannot guard and frame 500 can.
    s.canGuard = alive && !framedata::GuardBroken(state) &&
                 FighterWord(record, fighter::RECOVERY_LOCKS[0]) == 0 &&
                 FighterWord(record, fighter::RECOVERY_LOCKS[1]) == 0 &&
                 now >= FighterWord(record, fighter::RECOVERY_FRAME) &&
                 guest::Word(FIGHT_RUNNING_WORD) != 0;
    // Zero stands for no noted position, so a record whose own position word is 0 never matches.
    const uint32_t noted = FrameData().position[port];
    s.hitActive = noted != 0 && noted == FighterWord(record, fighter::POSITION);
    s.contact = contact(port, FighterWord(record, fighter::ACTION_KIND));
    out = s;
    return true;
}

const char* FighterName(int port) {
    return framedata::ReadTableName(NAMES, port);
}

// The extra state is the same static record that contact() updates, so restoring its bytes also
// restores a contact decided earlier in the run.
framedata::FrameDataOps FrameDataOps() {
    return {.applies = applies,
            .frame = frame,
            .sample = SampleFighter,
            .fighterName = FighterName,
            .waitAfterRecovery = 1,
            .refineGuard = 0,
            .extraState = &FrameData(),
            .extraSize = sizeof(FrameDataState)};
}

} // namespace edition_b
