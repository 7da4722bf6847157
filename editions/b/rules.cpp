// Edition B's rule-fix hooks on a fighter's specials, knockdown landings, move-record calls,
// style-change inputs, hit state and Kesselt's aim.

#include "editions/b/rules.h"

#include "editions/b/fighters.h"
#include "editions/b/input_ring.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/framedata/framedata.h"

namespace {

using namespace edition_b;
using rules::ScratchWordAt;
using rules::SetScratchWordAt;

// Wraps game functions so that a fighter's specials, landings, move values, style changes, hit
// state and aim follow the fixed rules. Each hook looks up the fighters it needs, then calls the
// game's own function, returns in its place, or changes guest words around the call. What must
// last between calls sits in the rules scratch: the hit-state hook hides a hit count there, which
// it or Haldo's special puts back, and the landing hook resets the carried and seen hits that
// EffectiveHits reads. Without a scratch, the steps that need it are skipped.
struct Special {
    uint32_t id;
    uint32_t character;
    uint32_t held_at; // effective hits of the opponent
    const char* name;
};
constexpr uint32_t HALDO_SPECIAL = 0x002712AC;
// A special is held back once the effective hits reach held_at: Vessa's comes out at 2 hits and
// not at 3. Haldo's limit of 1 also stops it against a slipping opponent, who counts for at least
// 1.
constexpr Special SPECIALS[] = {
    {0x00271330, fighter::VESSA, 3, "Vessa's Kelvane"},
    {0x00271200, fighter::MIRREK, 6, "Mirrek's Drummock"},
    {0x00270D90, fighter::ILKA, 9, "Ilka's Sorrowmark"},
    {HALDO_SPECIAL, fighter::HALDO, 1, "Haldo's Grellpool"},
};

// The move-record calls whose result is kept while the opponent's combo frame runs ahead.
constexpr uint32_t MOVE_RECORD_CALLERS[] = {0x000E7661, 0x000E768F, 0x000E7875};
constexpr int32_t COMBO_FRAME_LEAD = 3;
constexpr uint32_t MOVE_VALUE_CHANGE_FRAMES = 3;

constexpr uint32_t STYLE_CHANGE_KIND = 2;
constexpr uint32_t LT_BUTTON = 2;
constexpr uint32_t FIRST_ATTACK_BUTTON = 4;
constexpr uint32_t LAST_ATTACK_BUTTON = 7;
constexpr uint32_t STYLE_CHANGE_GAP = 20;

constexpr float AIM_REACH_LOW = 0.25f; // squared distance to the aimed spot
constexpr float AIM_REACH_HIGH = 0.36f;

uint32_t firstCounter() {
    return guest::Word(game::FRAME_COUNTERS[0]);
}

uint32_t secondCounter() {
    return guest::Word(game::FRAME_COUNTERS[1]);
}

// Points into the static table, or is null for an id that has no limit.
const Special* findSpecial(uint32_t id) {
    for (const Special& special : SPECIALS) {
        if (special.id == id) {
            return &special;
        }
    }
    return nullptr;
}

// Puts a hit count the hit-state fix kept back into the opponent's count when that is 0.
void restoreHiddenHits(uint32_t opponent) {
    const uint32_t scratch = rules::Scratch();
    if (scratch == 0) {
        return;
    }
    const uint32_t hidden = ScratchWordAt(scratch, rules::HIDDEN_HITS);
    // The kept count is cleared even when it is not written back, so it can be used only once. A
    // count the game has set in the meantime wins over it.
    SetScratchWordAt(scratch, rules::HIDDEN_HITS, 0);
    if (hidden != 0 && opponent != 0 && FighterWord(opponent, fighter::HITS) == 0) {
        SetFighterWord(opponent, fighter::HITS, hidden);
    }
}

// The fighter's landing ends its combo; a landing it can tech roll out of lets it block again.
void landFromKnockdown(uint32_t record, int player) {
    if (const uint32_t scratch = rules::Scratch()) {
        if (ScratchWordAt(scratch, rules::CARRIED_HITS + player) != 0) {
            rules::LogRule(
                "rules: P%d lands from a knockdown it can tech roll out of: its combo ends",
                player + 1);
        }
        SetScratchWordAt(scratch, rules::CARRIED_HITS + player, 0);
        // Seen hits are brought level with the game's count, so hits from before the landing no
        // longer add to a carried total. Landing at 4 and later reaching 6 adds only 2.
        SetScratchWordAt(scratch, rules::SEEN_HITS + player, FighterWord(record, fighter::HITS));
    }
    // A held fighter has its combo words reset above but keeps its recovery.
    if (FighterWord(record, fighter::HELD) != 0) {
        return;
    }
    // One lock, or a recovery frame still ahead of the second counter, is enough to need clearing.
    // A fighter with none of them is left alone and no line is logged.
    if (FighterWord(record, fighter::RECOVERY_LOCKS[0]) != 0 ||
        FighterWord(record, fighter::RECOVERY_LOCKS[1]) != 0 ||
        secondCounter() < FighterWord(record, fighter::RECOVERY_FRAME)) {
        rules::LogRule(
            "rules: P%d lands from a knockdown it can tech roll out of: it may block again",
            player + 1);
        ClearRecovery(record);
    }
}

// Looks for an attack button as the newest ring entry with an LT right before it, while the input
// being handled is neither that newest entry nor that LT itself.
bool styleChangeFirst(int player) {
    const InputWords current = RingEntry(player, 0);
    const InputWords previous = RingEntry(player, 1);
    const InputWords input = CurrentInput(player);
    // The gap is taken between the entries' second words: LT at 100 and an attack at 112 give 12,
    // which passes, while 121 gives 21 and fails. The subtraction is unsigned, so an attack word
    // below the LT's wraps to a huge gap and fails too.
    return current != input && current.first >= FIRST_ATTACK_BUTTON &&
           current.first <= LAST_ATTACK_BUTTON && previous.first == LT_BUTTON &&
           input != InputWords{LT_BUTTON, previous.second} &&
           current.second - previous.second <= STYLE_CHANGE_GAP;
}

// The aimed spot as it was, put back however the game's function is left.
class AimRestore {
public:
    // Must be built before the aim is changed, since it copies the spot at construction.
    AimRestore(uint32_t record)
        : m_record(record), m_x(FighterFloat(record, fighter::AIM_X)),
          m_z(FighterFloat(record, fighter::AIM_Z)) {}
    ~AimRestore() {
        SetFighterFloat(m_record, fighter::AIM_X, m_x);
        SetFighterFloat(m_record, fighter::AIM_Z, m_z);
    }
    AimRestore(const AimRestore&) = delete;
    AimRestore& operator=(const AimRestore&) = delete;

private:
    uint32_t m_record;
    float m_x, m_z;
};

} // namespace

extern "C" {

// (special id): a special comes out, unless the opponent is already too deep in a combo.
void sub_00076700(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00076700);
    const uint32_t id = guest::Arg(context, 0);
    const uint32_t acting = ReadableRecord(ACTING_FIGHTER);
    const uint32_t opponent = ReadableRecord(OPPONENT_FIGHTER);
    const Special* special = findSpecial(id);
    // The character must match as well as the id; for another fighter the call goes through
    // without a hit check.
    if (special && acting != 0 && opponent != 0 &&
        FighterWord(acting, fighter::CHARACTER) == special->character) {
        const uint32_t hits = rules::EffectiveHits(opponent);
        if (hits >= special->held_at) {
            rules::LogRule("rules: %s held back: the opponent is in a %u hit combo", special->name,
                           hits);
            // Leaves before the hidden hits are touched, so a count kept by the hit-state hook
            // stays in the scratch.
            guest::Return(context, 0, 0);
            return;
        }
        rules::LogRule("rules: %s may come out: the opponent is at %u hits", special->name, hits);
    }
    // The hidden count goes back only after the hit check above, and before the game's function
    // runs and may read it.
    if (id == HALDO_SPECIAL) {
        restoreHiddenHits(opponent);
    }
    own(context, guest_base);
}

// A fighter lands from a knockdown: the dummy may tech roll out of it.
void sub_00051290(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00051290);
    const int player = PlayerOf(guest::Word(ACTING_FIGHTER));
    if (player >= 0) {
        if (const uint32_t record = ReadableRecord(ACTING_FIGHTER)) {
            landFromKnockdown(record, player);
        }
    }
    // The scope has to stay alive across the game's call, and it is told whether the one landing
    // is player 2.
    const framedata::TechRollScope scope(player == 1);
    own(context, guest_base);
}

// A move-record call: from three callers, a value that just changed is held back while the
// opponent's combo frame runs ahead.
void sub_000537B0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000537B0);
    // Read before the call, because the return address is on top of the stack only at entry.
    const uint32_t caller = guest::Word(context.esp);
    own(context, guest_base);
    bool listed = false;
    for (const uint32_t address : MOVE_RECORD_CALLERS) {
        listed = listed || caller == address;
    }
    const uint32_t acting = ReadableRecord(ACTING_FIGHTER);
    const int player = PlayerOf(acting);
    const uint32_t opponent = ReadableRecord(OPPONENT_FIGHTER);
    // The game's result stands for other callers, for a held fighter, and when either fighter
    // cannot be read.
    if (!listed || player < 0 || FighterWord(acting, fighter::HELD) != 0 || opponent == 0) {
        return;
    }
    const uint32_t scratch = rules::Scratch();
    if (scratch == 0) {
        return;
    }
    const uint32_t result = context.eax;
    const uint32_t current = FighterWord(acting, fighter::MOVE_VALUE);
    const uint32_t now = firstCounter();
    // The result agrees with the fighter's present value, so there is nothing to hold back. Noting
    // it makes the next different result count as a change.
    if (result == current) {
        SetScratchWordAt(scratch, rules::LAST_MOVE_VALUE + player, result);
        return;
    }
    // Only a new result stamps the frame. Repeats of it keep the first stamp, so its age grows and
    // the hold runs out.
    if (result != ScratchWordAt(scratch, rules::LAST_MOVE_VALUE + player)) {
        SetScratchWordAt(scratch, rules::LAST_MOVE_VALUE + player, result);
        SetScratchWordAt(scratch, rules::MOVE_VALUE_FRAME + player, now);
    }
    // Unsigned subtraction read as signed lets a combo frame already past give a negative lead.
    // With a combo frame of 105 at frame 100 the lead is 5, and a value that changed at 98 has age
    // 2, so the present value is returned. At frame 102 the lead is still 3 but the age is 4, and
    // the new value goes through.
    const int32_t lead = static_cast<int32_t>(FighterWord(opponent, fighter::COMBO_FRAME) - now);
    const uint32_t age = now - ScratchWordAt(scratch, rules::MOVE_VALUE_FRAME + player);
    if (lead >= COMBO_FRAME_LEAD && age <= MOVE_VALUE_CHANGE_FRAMES) {
        context.eax = current;
    }
}

// (kind): an LT pressed right before an attack button in a string changes the style first.
void sub_00053650(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00053650);
    const uint32_t acting = ReadableRecord(ACTING_FIGHTER);
    if (guest::Arg(context, 0) == STYLE_CHANGE_KIND && acting != 0 &&
        FighterWord(acting, fighter::HELD) == 0) {
        const uint32_t character = FighterWord(acting, fighter::CHARACTER);
        // An input fighter that is not player 1's object is taken to be player 2.
        const int player = guest::Word(INPUT_FIGHTER) == guest::Word(PLAYER_ONE_OBJECT) ? 0 : 1;
        const uint32_t scratch = rules::Scratch();
        if ((character == fighter::DORN || character == fighter::VESSA) && scratch != 0 &&
            styleChangeFirst(player)) {
            rules::LogRule(
                "rules: an LT right before an attack button in a string: the style change "
                "comes first");
            // Stamped with the first frame counter in the player's own word. The game's function
            // is not called for this input.
            SetScratchWordAt(scratch, rules::STYLE_MARK + player, firstCounter());
            guest::Return(context, 1, 0);
            return;
        }
    }
    own(context, guest_base);
}

// The hit state: Haldo's opponent in a free state is seen with no hits while the game decides.
void sub_000E97A0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000E97A0);
    const uint32_t acting = ReadableRecord(ACTING_FIGHTER);
    const uint32_t opponent = ReadableRecord(OPPONENT_FIGHTER);
    // The count is hidden only when there is a scratch to keep it in; otherwise the game decides
    // with the real one.
    if (acting != 0 && opponent != 0 && FighterWord(acting, fighter::CHARACTER) == fighter::HALDO &&
        NeutralState(FighterWord(opponent, fighter::STATE))) {
        const uint32_t hits = FighterWord(opponent, fighter::HITS);
        const uint32_t scratch = rules::Scratch();
        if (hits != 0 && scratch != 0) {
            SetScratchWordAt(scratch, rules::HIDDEN_HITS, hits);
            SetFighterWord(opponent, fighter::HITS, 0);
        }
    }
    own(context, guest_base);
    const uint32_t scratch = rules::Scratch();
    // The opponent is looked up again after the call, and the count is put back only if it is
    // still 0, so hits the game wrote meanwhile are not overwritten.
    const uint32_t after = ReadableRecord(OPPONENT_FIGHTER);
    const uint32_t hidden = scratch != 0 ? ScratchWordAt(scratch, rules::HIDDEN_HITS) : 0;
    if (hidden != 0 && after != 0 && FighterWord(after, fighter::HITS) == 0) {
        SetFighterWord(after, fighter::HITS, hidden);
        SetScratchWordAt(scratch, rules::HIDDEN_HITS, 0);
    }
}

// Kesselt's special hits its spot: a target that slid just off it is aimed at instead.
void sub_00051B20(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00051B20);
    const uint32_t acting = ReadableRecord(ACTING_FIGHTER);
    const uint32_t target = ReadableRecord(TARGET_FIGHTER);
    if (acting == 0 || target == 0 || FighterWord(acting, fighter::CHARACTER) != fighter::KESSELT) {
        own(context, guest_base);
        return;
    }
    const float x = FighterFloat(target, fighter::X);
    const float z = FighterFloat(target, fighter::Z);
    const float dx = x - FighterFloat(acting, fighter::AIM_X);
    const float dz = z - FighterFloat(acting, fighter::AIM_Z);
    const float distance = dx * dx + dz * dz;
    // The limits are squared, so the band runs from 0.5 up to but not including 0.6 from the spot.
    // Offsets of 0.4 and 0.35 give 0.2825 and are corrected. Written as a negation, the test also
    // sends a NaN distance to the unchanged call.
    if (!(distance >= AIM_REACH_LOW && distance < AIM_REACH_HIGH)) {
        own(context, guest_base);
        return;
    }
    rules::LogRule("rules: Kesselt's Cindervow reaches a fighter who slid off the spot");
    // Declared before the writes and destroyed after the call, so the target's position is the aim
    // only while the game's function runs.
    const AimRestore restore(acting);
    SetFighterFloat(acting, fighter::AIM_X, x);
    SetFighterFloat(acting, fighter::AIM_Z, z);
    own(context, guest_base);
}

} // extern "C"
