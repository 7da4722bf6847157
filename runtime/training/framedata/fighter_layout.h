#pragma once

// The frame-data sample of a game that keeps each side in a player record naming a fighter
// record: where the words lie is the edition's layout, how they read is common. The move-word
// tests are common to every edition whose fighters share the move numbering.

#include <cstdint>

#include "runtime/training/framedata/framedata.h"

namespace framedata {

// An object a record's word names. It is read only when committed over `bytes` and, with an
// `owner` word, when it names the record back: its word at +4 is the record's address plus
// `owner`.
struct NamedObject {
    uint32_t word = 0;
    uint32_t owner = 0; // 0: not checked
    uint32_t bytes = 0;
};

inline constexpr uint32_t NO_WORD = 0xFFFFFFFF;

struct FighterLayout {
    uint32_t frame_word = 0; // the game's frame counter
    uint32_t player_records[2] = {};
    uint32_t player_bytes = 0;
    uint32_t player_control = 0;     // nonzero while the player controls the fighter
    uint32_t player_fighter = 0;     // the fighter record's address
    uint32_t player_state = NO_WORD; // when given, the fighter is read only in states 2 and 3
    uint32_t fighter_bytes = 0;
    uint32_t fighter_move = 0;
    uint32_t fighter_busy = 0;         // the frame the fighter is free from
    uint32_t fighter_guard_times = 0;  // two frames guarding waits for
    uint32_t fighter_guard_blocks = 0; // two words that hold guarding off while nonzero
    uint32_t fighter_hit = 0;          // 2 while the attack is active
    uint32_t fighter_contact = 0;      // 1 hit, 2 blocked
    // The routine object, named by the player record or by the fighter record, and its routine
    // word's values when the fighter can act and when it is recovering.
    NamedObject routine;
    bool routine_in_player = false;
    uint32_t routine_word = 0;
    uint32_t routine_can_act = 0;
    uint32_t routine_recovering = 0;
    // The guard object, named by the fighter record: the fighter guards while either word equals
    // the game's guard word.
    NamedObject guard;
    uint32_t guard_object_words[2] = {};
    uint32_t guard_word = 0;
    uint32_t guard_option_word = 0;
    uint32_t guard_option_bit = 0;
};

// A move that runs on past its busy frame until its routine says the fighter can act.
bool HeldMove(uint32_t move);
// The guard-break moves, during which no guard counts.
bool GuardBroken(uint32_t move);

// The action fields: can act now (free, in control, and a held move's routine allows it), can
// act from the next frame (recovering routine), neutral (no move).
void ReadActions(uint32_t now, uint32_t busy, bool control, uint32_t move, uint32_t routine,
                 uint32_t routine_can_act, uint32_t routine_recovering, FighterSample& out);

// Side `port`'s sample over `layout`; false when the side's records cannot be read.
bool SampleByLayout(const FighterLayout& layout, int port, FighterSample& out);

} // namespace framedata
