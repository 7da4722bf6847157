/*
 * Keeps the link's match options in atomics and writes them as guest words at offsets from a block
 * address. SetLinkSetup stores the values, CurrentSetup copies them out, and WriteOptionsInForce
 * hands that copy to WriteOptions once a set-up is active.
 */
#include "runtime/training/match_options/match_options.h"

#include <atomic>

#include "runtime/kernel/guest_access.h"

namespace match {

namespace {

std::atomic<bool> g_active{false};
std::atomic<int32_t> g_wins_needed{0};
std::atomic<bool> g_traps{false};
std::atomic<bool> g_sparring{false};

} // namespace

LinkSetup CurrentSetup() {
    return {g_active.load(), g_wins_needed.load(), g_traps.load(), g_sparring.load()};
}

void SetLinkSetup(int32_t wins_needed, bool traps, bool sparring) {
    g_wins_needed.store(wins_needed);
    g_traps.store(traps);
    g_sparring.store(sparring);
    // Stored last, while CurrentSetup loads it first, so a reader that finds the first set-up
    // active also finds its values.
    g_active.store(true);
}

void WriteOptions(const OptionsData& data, const LinkSetup& setup) {
    // With 0 or less the game's own number of wins stays in the block.
    if (setup.wins_needed > 0) {
        guest::Write<int32_t>(data.block + data.wins_offset, setup.wins_needed);
    }
    guest::Write<uint32_t>(data.block + data.round_time_offset,
                           setup.sparring ? data.sparring_round_time : data.round_time);
    guest::Write<uint32_t>(data.block + data.blood_offset, data.blood);
    guest::Write<uint32_t>(data.block + data.traps_offset, setup.traps ? 1 : 0);
}

void WriteOptionsInForce(const OptionsData& data) {
    const LinkSetup setup = CurrentSetup();
    if (setup.active) {
        WriteOptions(data, setup);
    }
}

void ResetOptionsForTests() {
    g_active.store(false);
    g_wins_needed.store(0);
    g_traps.store(false);
    g_sparring.store(false);
}

} // namespace match
