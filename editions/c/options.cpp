// Edition C's match options under the launcher link: the options write and the hooks on the
// game's option set-ups and death-traps answer that keep them in force.

#include <atomic>

#include "editions/c/game_state.h"
#include "editions/c/match_setup.h"
#include "editions/c/own_function.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"

namespace match {

namespace {

// Written by the link thread before the autopilot starts; read by the game's hooks afterwards.
std::atomic<bool> g_active{false};
std::atomic<int32_t> g_wins_needed{0};
std::atomic<bool> g_traps{false};
std::atomic<bool> g_sparring{false};

} // namespace

Options CurrentOptions() {
    return {g_active.load(), g_wins_needed.load(), g_traps.load(), g_sparring.load()};
}

void SetOptions(int32_t wins_needed, bool traps, bool sparring) {
    g_wins_needed.store(wins_needed);
    g_traps.store(traps);
    g_sparring.store(sparring);
    g_active.store(true);
}

void WriteOptions(const Options& options) {
    if (options.wins_needed > 0) {
        guest::Write<int32_t>(game::WINS_NEEDED, options.wins_needed);
    }
    guest::Write<uint32_t>(game::ROUND_TIME, options.sparring ? SPARRING_ROUND_TIME : ROUND_TIME);
    guest::Write<uint32_t>(game::BLOOD, BLOOD);
    guest::Write<uint32_t>(game::DEATH_TRAPS, options.traps ? 1 : 0);
}

void WriteOptionsInForce() {
    const Options options = CurrentOptions();
    if (options.active) {
        WriteOptions(options);
    }
}

void ResetOptionsForTests() {
    g_active.store(false);
    g_wins_needed.store(0);
    g_traps.store(false);
    g_sparring.store(false);
}

} // namespace match

extern "C" {

// A match option set-up.
void sub_00236320(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(00236320)(context, guest_base);
    match::WriteOptionsInForce();
}

// The second option set-up path.
void sub_00236150(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(00236150)(context, guest_base);
    match::WriteOptionsInForce();
}

// The option set-up of a block (the block): only the game's options block counts.
void sub_00235AF0(X86Context& context, uint8_t* guest_base) {
    const uint32_t block = guest::Arg(context, 0);
    OWN_FUNCTION(00235AF0)(context, guest_base);
    if (block == match::OPTIONS_BLOCK) {
        match::WriteOptionsInForce();
    }
}

// Whether death traps are on: under the link the answer is the link's, without the game.
void sub_0025D2D0(X86Context& context, uint8_t* guest_base) {
    const match::Options options = match::CurrentOptions();
    if (!options.active) {
        OWN_FUNCTION(0025D2D0)(context, guest_base);
        return;
    }
    guest::Return(context, options.traps ? 1 : 0, 0);
}

} // extern "C"
