#pragma once

// Edition B's fighter records as the rule fixes and the frame data read them: the fields they use,
// the words that name the fighters the game is working on, and checked reads of a record. A
// record is read only when the whole of it is committed.

#include <cstdint>
#include <string_view>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"

namespace edition_b {

namespace fighter {

inline constexpr uint32_t X = 0x84; // position x, y, z (f32)
inline constexpr uint32_t Y = 0x88;
inline constexpr uint32_t Z = 0x8C;
inline constexpr uint32_t CHARACTER = 0x144;
inline constexpr uint32_t SIDE = 0x148;
inline constexpr uint32_t ACTION_KIND = 0x154;
// The two locks and the frame that keep the fighter from acting.
inline constexpr uint32_t RECOVERY_LOCKS[2] = {0x158, 0x15C};
inline constexpr uint32_t RECOVERY_FRAME = 0x160;
inline constexpr uint32_t BUSY_FRAME = 0x168;
inline constexpr uint32_t STATE = 0x194;
inline constexpr uint32_t HITS = 0x1A0; // hits taken in the current combo
inline constexpr uint32_t COMBO_FRAME = 0x1B4;
inline constexpr uint32_t MOVE_VALUE = 0x1E4;
inline constexpr uint32_t AIM_X = 0x200; // the spot a special aims at (f32)
inline constexpr uint32_t AIM_Z = 0x204;
inline constexpr uint32_t HELD = 0x20C;
inline constexpr uint32_t MOVE = 0x9F0; // the move record; its name is the text it starts with
inline constexpr uint32_t POSITION = 0x9F8;
inline constexpr uint32_t BYTES = FIGHTER_RECORD_BYTES;

inline constexpr uint32_t ATTACKING = 2;
inline constexpr uint32_t SLIPPING = 0x4207;

enum Character : uint32_t {
    KESSELT = 0,
    DORN = 1,
    ILKA = 9,
    VESSA = 11,
    MIRREK = 18,
    HALDO = 20,
};

} // namespace fighter

// Words naming the fighters around each fighter's update.
inline constexpr uint32_t ACTING_FIGHTER = 0x00320A18;
inline constexpr uint32_t OPPONENT_FIGHTER = 0x00320A0C;
inline constexpr uint32_t TARGET_FIGHTER = 0x00320A10;
inline constexpr uint32_t INPUT_FIGHTER = 0x00320A14; // the fighter object whose input is read
inline constexpr uint32_t PLAYER_ONE_OBJECT = 0x002EA538;

// The record a word names when the whole record is committed, else 0.
uint32_t ReadableRecord(uint32_t naming_word);
// Player 0 or 1 whose fighter record `record` is, -1 for neither (or 0).
int PlayerOf(uint32_t record);

uint32_t FighterWord(uint32_t record, uint32_t offset);
float FighterFloat(uint32_t record, uint32_t offset);
void SetFighterWord(uint32_t record, uint32_t offset, uint32_t value);
void SetFighterFloat(uint32_t record, uint32_t offset, float value);

// True when the fighter's current move is named `name` (the move record's text, compared over
// the name and its terminating zero).
bool MoveIs(uint32_t record, std::string_view name);
// A state in which the fighter is in no combo: 0, or its second byte 0x01, 0x20, 0x12, 0x13, 9 or
// 10.
bool NeutralState(uint32_t state);
// The state's second byte.
inline uint32_t StateGroup(uint32_t state) {
    return (state >> 8) & 0xFF;
}
// The two locks and the recovery frame back to 0: the fighter may act and block.
void ClearRecovery(uint32_t record);

} // namespace edition_b
