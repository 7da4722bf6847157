/*
 * Places the dummy's options in front of three game functions. Each hook finds the fighter
 * concerned by comparing guest words, then calls the game's own function or, for some decisions,
 * answers in its place. A tech-roll choice armed by the knockdown hook is what the decision hook
 * reads while the game's knockdown function runs, so the two work as a pair.
 */
#include "runtime/training/framedata/dummy_hooks.h"

#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/training/framedata/framedata.h"

namespace framedata {

namespace {

// The fighter record a guest word names; 0 when the word cannot be read.
uint32_t recordAt(uint32_t word) {
    return guest::ReadOr<uint32_t>(word);
}

// The side whose fighter record is current, -1 for none.
int currentSide(const DummyData& data) {
    // A zero current word must stop here, or it would match a side whose record word also reads as
    // 0.
    const uint32_t current = recordAt(data.currentFighter);
    if (current == 0) {
        return -1;
    }
    for (int side = 0; side < 2; ++side) {
        if (current == recordAt(data.fighterRecords[side])) {
            return side;
        }
    }
    return -1;
}

} // namespace

void AttackRoutineHook(X86Context& context, uint8_t* guest_base, const DummyData& data,
                       X86Func own) {
    if (OverlayActive()) {
        const int side = currentSide(data);
        if (side >= 0) {
            NoteAttackFrame(side);
        }
    }
    own(context, guest_base);
}

void DecisionHook(X86Context& context, uint8_t* guest_base, const DummyData& data, X86Func own) {
    const uint32_t fighter = guest::Arg(context, 0);
    const int32_t kind = guest::Arg<int32_t>(context, 1);
    const int32_t fits = TechChoiceFits(kind);
    const uint32_t first = recordAt(data.fighterRecords[0]);
    const uint32_t second = recordAt(data.fighterRecords[1]);
    uint32_t first_word = 0;
    uint32_t second_word = 0;
    // A record whose decision word cannot be read is no dummy: the game decides.
    if ((fits < 0 && DummyBlockMode() == 0) || first == 0 || second == 0 ||
        !guest::Read(first + data.decisionWordOffset, first_word) ||
        !guest::Read(second + data.decisionWordOffset, second_word)) {
        own(context, guest_base);
        return;
    }
    // When both records hold the same decision word the sides cannot be told apart, so the game
    // decides.
    if (fighter == second_word && fighter != first_word) {
        // The armed roll comes before blocking because kind 14 serves both: with an upward roll
        // chosen, kind 14 is answered 0 even if crouch blocking is on.
        if (fits >= 0) {
            guest::Return(context, static_cast<uint32_t>(fits), 0);
            return;
        }
        if (ShouldBlock(kind, 1, 14)) {
            guest::Return(context, 1, 0);
            return;
        }
    }
    own(context, guest_base);
}

void KnockdownHook(X86Context& context, uint8_t* guest_base, const DummyData& data, X86Func own) {
    const uint32_t current = recordAt(data.currentFighter);
    // The scope needs a name: a temporary would report before the game's function had run.
    const TechRollScope scope(current != 0 && current == recordAt(data.fighterRecords[1]));
    own(context, guest_base);
}

} // namespace framedata
