// Edition B's combo tracking at every frame start (hits carried per player, the style-change
// repair of the input rings), the string marks of Haldo's and Ilka's strings, and the move-name
// step that ends those strings' recoveries.

#include <algorithm>
#include <string_view>

#include "editions/b/fighters.h"
#include "editions/b/input_ring.h"
#include "editions/b/rules.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/frame_hooks.h"

namespace {

using namespace edition_b;
using rules::ScratchWordAt;
using rules::SetScratchWordAt;

// Watches both fighters at each frame start and keeps per-player notes in scratch words, addressed
// as a base index plus the player number. TrackCombos marks how far a string has come, repairs the
// input after a style change and adds up hits. The hooked move step runs the game's own code and
// then shortens or ends the recovery; for Ilka it relies on the frame noted by the marks. In these
// notes 0 means nothing noted, and a fighter who leaves the string has them cleared.
constexpr std::string_view HALDO_STRING = "jojutsu_3_towards";
constexpr uint32_t HALDO_MARK_POSITION = 0x918;
constexpr uint32_t HALDO_NOTE_POSITION = 0x94C;
constexpr uint32_t HALDO_END_POSITION = 0x970;
constexpr std::string_view HALDO_SECOND = "jojutsu_2";
constexpr uint32_t HALDO_SECOND_POSITION = 0x5E0;
constexpr uint32_t HALDO_SECOND_RECOVERY = 4;
constexpr std::string_view HALDO_FOURTH = "jojutsu_4";
constexpr uint32_t HALDO_FOURTH_POSITION = 0xAD8;
constexpr uint32_t HALDO_FOURTH_RECOVERY = 1;

constexpr std::string_view ILKA_STRING = "taekwondo_attack3";
constexpr uint32_t ILKA_FIRST_POSITION = 0x950;
constexpr uint32_t ILKA_NOTE_POSITIONS[] = {ILKA_FIRST_POSITION, 0x958, 0x974};
constexpr uint32_t ILKA_END_POSITION = 0x974;

// Frames of the second counter from a string's noted frame to its early end.
constexpr uint32_t STRING_FRAMES = 12;
// Frames of the first counter a style-change mark waits for its input.
constexpr uint32_t STYLE_MARK_FRAMES = 8;

// Counter 1 times the strings and counter 0 the style-change marks; values of the two must not be
// compared with each other.
uint32_t counter(int which) {
    return guest::ReadOr<uint32_t>(game::FRAME_COUNTERS[which]);
}

// Ignores the low byte: 0x1234 passes, 0x1334 does not.
bool stringState(uint32_t state) {
    return (state & 0xFF00) == 0x1200;
}

// Works in two stages: passing 0x918 sets the mark, and reaching 0x94C with the mark set notes the
// frame. Arriving at the second position without the first notes nothing.
void haldoMarks(uint32_t scratch, int player, uint32_t record) {
    const uint32_t state = record != 0 ? FighterWord(record, fighter::STATE) : 0;
    // The state mask here is wider than stringState's and also lets 0x13xx through. Failing any
    // test clears both words, so the next string starts afresh.
    if (record == 0 || FighterWord(record, fighter::CHARACTER) != fighter::HALDO ||
        (state & 0xFE00) != 0x1200 || !MoveIs(record, HALDO_STRING)) {
        SetScratchWordAt(scratch, rules::HALDO_MARK + player, 0);
        SetScratchWordAt(scratch, rules::HALDO_FRAME + player, 0);
        return;
    }
    const uint32_t position = FighterWord(record, fighter::POSITION);
    const uint32_t now = counter(1);
    if (position == HALDO_MARK_POSITION) {
        SetScratchWordAt(scratch, rules::HALDO_MARK + player, 1);
    }
    // The frame word must still be 0, which keeps the first frame noted while the position stands
    // still; otherwise the 12 frames would keep starting over.
    if (position == HALDO_NOTE_POSITION &&
        ScratchWordAt(scratch, rules::HALDO_MARK + player) != 0 &&
        ScratchWordAt(scratch, rules::HALDO_FRAME + player) == 0) {
        SetScratchWordAt(scratch, rules::HALDO_FRAME + player, now);
    }
    const uint32_t noted = ScratchWordAt(scratch, rules::HALDO_FRAME + player);
    // Noted at 100, the recovery is cleared from 112 on, on each frame that still counts as
    // attacking.
    if (noted != 0 && now >= noted + STRING_FRAMES &&
        FighterWord(record, fighter::ACTION_KIND) == fighter::ATTACKING) {
        ClearRecovery(record);
    }
}

// Unlike Haldo's, this string needs no earlier mark: the first of three positions reached while
// attacking notes the frame.
void ilkaMarks(uint32_t scratch, int player, uint32_t record) {
    if (record == 0 || FighterWord(record, fighter::CHARACTER) != fighter::ILKA ||
        !stringState(FighterWord(record, fighter::STATE)) || !MoveIs(record, ILKA_STRING)) {
        SetScratchWordAt(scratch, rules::ILKA_FRAME + player, 0);
        return;
    }
    const uint32_t position = FighterWord(record, fighter::POSITION);
    const uint32_t now = counter(1);
    const bool noting = std::find(std::begin(ILKA_NOTE_POSITIONS), std::end(ILKA_NOTE_POSITIONS),
                                  position) != std::end(ILKA_NOTE_POSITIONS);
    if (noting && FighterWord(record, fighter::ACTION_KIND) == fighter::ATTACKING &&
        ScratchWordAt(scratch, rules::ILKA_FRAME + player) == 0) {
        SetScratchWordAt(scratch, rules::ILKA_FRAME + player, now);
    }
    const uint32_t noted = ScratchWordAt(scratch, rules::ILKA_FRAME + player);
    // At the first position the recovery is left alone even after 12 frames; it is cleared once
    // the string has moved on.
    if (noted != 0 && now >= noted + STRING_FRAMES && position != ILKA_FIRST_POSITION) {
        ClearRecovery(record);
    }
}

// An input taken for the repaired style change is put back to the entry before it.
void repairStyleChange(uint32_t scratch, int player) {
    const uint32_t mark = ScratchWordAt(scratch, rules::STYLE_MARK + player);
    // The mark holds the value of counter 0, with 0 meaning that no repair is waiting.
    if (mark == 0) {
        return;
    }
    // The current input matching entry 0 shows that the awaited input was taken. It is replaced by
    // the entry before, and the mark is cleared so the repair happens once.
    if (CurrentInput(player) == RingEntry(player, 0)) {
        SetCurrentInput(player, RingEntry(player, 1));
        // With a mark of 100 the wait lasts through 108 and is given up at 109. The unsigned
        // difference also holds when the counter wraps.
        SetScratchWordAt(scratch, rules::STYLE_MARK + player, 0);
    } else if (counter(0) - mark > STYLE_MARK_FRAMES) {
        SetScratchWordAt(scratch, rules::STYLE_MARK + player, 0);
    }
}

// Adds up hits across restarts of the game's own counter: 3 hits, a drop to 0 and then 2 more give
// 5 carried, as a drop adds nothing and just lowers the seen count.
void carryHits(uint32_t scratch, int player, uint32_t record) {
    if (record == 0) {
        SetScratchWordAt(scratch, rules::CARRIED_HITS + player, 0);
        SetScratchWordAt(scratch, rules::SEEN_HITS + player, 0);
        return;
    }
    const uint32_t hits = FighterWord(record, fighter::HITS);
    const uint32_t seen = ScratchWordAt(scratch, rules::SEEN_HITS + player);
    // A neutral state ends the combo. The seen count is still updated below, so hits already on
    // the counter are not added later.
    if (NeutralState(FighterWord(record, fighter::STATE))) {
        SetScratchWordAt(scratch, rules::CARRIED_HITS + player, 0);
    } else if (hits > seen) {
        const uint32_t carried = ScratchWordAt(scratch, rules::CARRIED_HITS + player);
        SetScratchWordAt(scratch, rules::CARRIED_HITS + player, carried + hits - seen);
    }
    SetScratchWordAt(scratch, rules::SEEN_HITS + player, hits);
}

} // namespace

namespace rules {

void StringMarks(int player) {
    if (player < 0 || player > 1) {
        return;
    }
    const uint32_t scratch = Scratch();
    if (scratch == 0) {
        return;
    }
    // The record may be 0; both mark functions take that as a reason to clear their notes.
    const uint32_t record = ReadableRecord(game::FIGHTER_RECORDS[player]);
    haldoMarks(scratch, player, record);
    ilkaMarks(scratch, player, record);
}

void TrackCombos(uint64_t) {
    // The first frame start makes the scratch, long before a match arms rollback.
    const uint32_t scratch = Scratch();
    if (scratch == 0) {
        return;
    }
    for (int player = 0; player < 2; ++player) {
        StringMarks(player);
        repairStyleChange(scratch, player);
        // The record is looked up on its own here because StringMarks does not hand its copy back.
        carryHits(scratch, player, ReadableRecord(game::FIGHTER_RECORDS[player]));
    }
}

void Init() {
    hooks::AddFrameStart(TrackCombos);
}

} // namespace rules

extern "C" {

// A move's name step: Haldo's and Ilka's strings end their recovery early.
void sub_0011D560(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0011D560);
    // The game's step runs first, so the position, state and recovery used below are those it
    // leaves behind, and it cannot overwrite the recovery set here.
    own(context, guest_base);
    const uint32_t acting = ReadableRecord(ACTING_FIGHTER);
    if (acting == 0 || FighterWord(acting, fighter::ACTION_KIND) != fighter::ATTACKING) {
        return;
    }
    const uint32_t position = FighterWord(acting, fighter::POSITION);
    const uint32_t now = counter(1);
    switch (FighterWord(acting, fighter::CHARACTER)) {
    case fighter::HALDO:
        // Needs no noted frame: reaching the end position in the string is enough to clear the
        // recovery.
        if (position == HALDO_END_POSITION && stringState(FighterWord(acting, fighter::STATE)) &&
            MoveIs(acting, HALDO_STRING)) {
            ClearRecovery(acting);
        } else if (position == HALDO_SECOND_POSITION && MoveIs(acting, HALDO_SECOND)) {
            // This move and the fourth get a fixed recovery frame instead of a cleared one.
            SetFighterWord(acting, fighter::RECOVERY_FRAME, HALDO_SECOND_RECOVERY);
        } else if (position == HALDO_FOURTH_POSITION && MoveIs(acting, HALDO_FOURTH)) {
            SetFighterWord(acting, fighter::RECOVERY_FRAME, HALDO_FOURTH_RECOVERY);
        }
        break;
    case fighter::ILKA: {
        const int player = PlayerOf(acting);
        const uint32_t scratch = rules::Scratch();
        // The fighter must map to player 0 or above, as the number selects the scratch word.
        if (position != ILKA_END_POSITION || player < 0 || scratch == 0 ||
            !MoveIs(acting, ILKA_STRING)) {
            break;
        }
        const uint32_t noted = ScratchWordAt(scratch, rules::ILKA_FRAME + player);
        if (noted == 0) {
            break;
        }
        // Noted at 100 and now at 105, 7 frames are left. A recovery of 20 becomes 7, while one of
        // 3 stays, so the string is never made longer. From 112 on it is cleared.
        if (now < noted + STRING_FRAMES) {
            const uint32_t left = noted + STRING_FRAMES - now;
            SetFighterWord(acting, fighter::RECOVERY_FRAME,
                           std::min(left, FighterWord(acting, fighter::RECOVERY_FRAME)));
        } else {
            ClearRecovery(acting);
        }
        break;
    }
    default:
        break;
    }
}

} // extern "C"
