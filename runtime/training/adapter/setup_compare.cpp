/*
 * Compares two peers' match-setup words: differing modes or characters are only logged, while the
 * frame counters are raised to a common value and written to guest memory.
 */
#include "runtime/training/adapter/setup_compare.h"

#include <algorithm>

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace adapter {

void NoteModeAndCharacters(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs) {
    if (ours[0] != theirs[0] || ours[1] != theirs[1] || ours[2] != theirs[2]) {
        logMessage(3,
                   "netplay: match setups differ: theirs mode %u %u vs %u, ours mode %u %u vs %u",
                   theirs[0], theirs[1], theirs[2], ours[0], ours[1], ours[2]);
    }
}

void TakeFrameCounters(const uint32_t (&counters)[2], const std::vector<uint32_t>& ours,
                       const std::vector<uint32_t>& theirs, uint32_t first) {
    uint32_t match[2];
    uint32_t now[2];
    for (uint32_t i = 0; i < 2; ++i) {
        // Taking the maximum gives both peers the same result whichever list is their own: 100 and
        // 250 become 4346 on each side.
        match[i] = std::max(ours[first + i], theirs[first + i]) + COUNTER_LEAD;
        now[i] = guest::ReadOr<uint32_t>(counters[i]);
    }
    logMessage(1, "netplay: frame counters %u and %u (ours were %u and %u)", match[0], match[1],
               ours[first], ours[first + 1]);
    // Compares against the counters as they stand now, which may have moved on since the setup
    // words were taken. This only warns; the agreed values are written regardless.
    if (match[0] < now[0] || match[1] < now[1]) {
        logMessage(4,
                   "netplay: this game's frame counters go back from %u and %u to the match's %u "
                   "and %u",
                   now[0], now[1], match[0], match[1]);
    }
    guest::Write(counters[0], match[0]);
    guest::Write(counters[1], match[1]);
}

} // namespace adapter
