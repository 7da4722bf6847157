// The practice dummy's options as the edition's fighter hooks ask for them, and the tech-roll
// choice of one knockdown.

#include <atomic>
#include <exception>

#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/module.h"
#include "runtime/training/training_features.h"

namespace framedata {

namespace {

constexpr uint32_t LOGGED_KNOCKDOWNS_LIMIT = 60;
constexpr uint32_t XORSHIFT_SEED = 0x9E3779B9;

// Game thread only: the hooks that arm and report run there.
struct TechChoice {
    int32_t chosen = -1; // 1 up, 2 down, 3 back; -1 none
    uint32_t random = XORSHIFT_SEED;
    std::atomic<uint32_t> logged{0};
};

TechChoice& techChoice() {
    static TechChoice state;
    return state;
}

// Gate for every dummy option: outside practice, or while a recording drives the dummy, the
// options read as 0.
bool dummyFree() {
    return flags().practiceOn && !record::DrivesDummy();
}

// One xorshift step. Zero would map to itself for ever, so the state must start nonzero; a nonzero
// state never becomes zero.
uint32_t nextRandom(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

} // namespace

const char* BlockWord(int32_t option) {
    static const char* const WORDS[] = {"stands", "blocks", "crouch blocks"};
    return option >= 0 && option <= 2 ? WORDS[option] : WORDS[0];
}

const char* TechWord(int32_t option) {
    static const char* const WORDS[] = {"does not tech roll", "tech rolls up", "tech rolls down",
                                        "tech rolls back", "tech rolls at random"};
    return option >= 0 && option <= 4 ? WORDS[option] : WORDS[0];
}

int32_t DummyBlockMode() {
    return dummyFree() ? flags().blockOption.load() : 0;
}

// With stand kind 1 and crouch kind 14, option 1 answers true for kind 1 alone, and option 2 for
// both 1 and 14.
bool ShouldBlock(int32_t kind, int32_t stand_kind, int32_t crouch_kind) {
    if (!dummyFree()) {
        return false;
    }
    const int32_t option = flags().blockOption;
    return (option != 0 && kind == stand_kind) || (option == 2 && kind == crouch_kind);
}

int32_t TechOption() {
    return dummyFree() ? flags().techOption.load() : 0;
}

// Answers 1 or 0 while a roll is armed and -1 when none is, so callers can tell a refusal from no
// opinion. With choice 3, kinds 13 and 15 give 1 and kind 12 gives 0.
int32_t TechChoiceFits(int32_t kind) {
    switch (techChoice().chosen) {
    case 1:
        return kind == 12 ? 1 : 0;
    case 2:
        return kind == 14 ? 1 : 0;
    case 3:
        return kind == 13 || kind == 15 ? 1 : 0;
    default:
        return -1;
    }
}

void NoteAttackFrame(int port) {
    const Flags& f = flags();
    if (!f.overlayActive || port < 0 || port > 1) {
        return;
    }
    const int side = f.sparMode ? f.attackerSide.load() : 0;
    // Slot 0 belongs to the attacker. With attackerSide 1, port 1 lands in slot 0 and port 0 in
    // slot 1.
    tracker().State().attackFrame[port ^ side] = CurrentGameFrame();
}

bool VersusAllowed() {
    static const bool allowed = envValue("FRAMEDATA_VERSUS") != nullptr;
    return allowed;
}

void ArmTechRoll(TechRollGuard& guard, bool is_dummy) {
    guard = {};
    TechChoice& choice = techChoice();
    const int32_t option = flags().techOption;
    // A choice that is already set belongs to an outer knockdown. The inner guard stays unarmed,
    // so its report cannot clear that choice.
    if (!is_dummy || choice.chosen != -1 || !dummyFree() || option == 0) {
        return;
    }
    // Option 4 draws from 1 to 3; a remainder of 2 gives 3, back.
    choice.chosen = option == 4 ? static_cast<int32_t>(nextRandom(choice.random) % 3 + 1) : option;
    guard.armed = true;
    // Exceptions already in flight are the baseline, so they do not count as a roll later.
    guard.exceptions = std::uncaught_exceptions();
}

void ReportTechRoll(TechRollGuard& guard) {
    if (!guard.armed) {
        return;
    }
    TechChoice& choice = techChoice();
    // A roll leaves the game's function by an exception, which shows as a higher uncaught count.
    // That holds only during unwinding, so this must run from a destructor, not from a catch
    // block.
    if (firstFew(choice.logged, LOGGED_KNOCKDOWNS_LIMIT)) {
        const int32_t chosen = choice.chosen;
        logMessage(4, "framedata: the dummy lands from a knockdown it can roll out of, %s: %s",
                   chosen >= 1 && chosen <= 4 ? TechWord(chosen) : TechWord(0),
                   std::uncaught_exceptions() > guard.exceptions ? "it rolls" : "no roll");
    }
    // Clearing the choice lets the next knockdown arm and stops TechChoiceFits from answering.
    choice.chosen = -1;
    guard.armed = false;
}

void ResetDummyForTests() {
    TechChoice& choice = techChoice();
    choice.chosen = -1;
    choice.random = XORSHIFT_SEED;
    choice.logged = 0;
}

} // namespace framedata
