// Edition A's match options under the launcher link: the options write and the hooks on the
// game's option set-ups and death-traps answer that keep them in force.

#include <atomic>

#include "editions/a/match_setup.h"
#include "editions/a/own_function.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"

namespace match {

namespace {

// Written by the link thread before the autopilot starts; read by the game's hooks afterwards.
std::atomic<bool> g_active{false};
std::atomic<int32_t> g_wins_needed{0};
std::atomic<bool> g_traps{false};
std::atomic<bool> g_sparring{false};

void writeIfActive() {
    const LinkSetup setup = CurrentSetup();
    if (setup.active) {
        WriteOptions(A_OPTIONS, setup);
    }
}

} // namespace

LinkSetup CurrentSetup() {
    return {g_active.load(), g_wins_needed.load(), g_traps.load(), g_sparring.load()};
}

void SetLinkSetup(int32_t wins_needed, bool traps, bool sparring) {
    g_wins_needed.store(wins_needed);
    g_traps.store(traps);
    g_sparring.store(sparring);
    g_active.store(true);
}

void WriteOptions(const OptionsData& data, const LinkSetup& setup) {
    if (setup.wins_needed > 0) {
        guest::Write<int32_t>(data.block + data.wins_offset, setup.wins_needed);
    }
    guest::Write<uint32_t>(data.block + data.round_time_offset,
                           setup.sparring ? data.sparring_round_time : data.round_time);
    guest::Write<uint32_t>(data.block + data.blood_offset, data.blood);
    guest::Write<uint32_t>(data.block + data.traps_offset, setup.traps ? 1 : 0);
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
void sub_001B4640(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(001B4640)(context, guest_base);
    match::writeIfActive();
}

// The second option set-up path.
void sub_001B4430(X86Context& context, uint8_t* guest_base) {
    OWN_FUNCTION(001B4430)(context, guest_base);
    match::writeIfActive();
}

// The option set-up of a versus fight (options block).
void sub_001B3DC0(X86Context& context, uint8_t* guest_base) {
    const uint32_t block = guest::Arg(context, 0);
    OWN_FUNCTION(001B3DC0)(context, guest_base);
    if (block == match::A_OPTIONS.block) {
        match::writeIfActive();
    }
}

// Whether death traps are on: under the link the answer is the link's, without the game.
void sub_001BF070(X86Context& context, uint8_t* guest_base) {
    const match::LinkSetup setup = match::CurrentSetup();
    if (!setup.active) {
        OWN_FUNCTION(001BF070)(context, guest_base);
        return;
    }
    guest::Return(context, setup.traps ? 1 : 0, 0);
}

} // extern "C"
