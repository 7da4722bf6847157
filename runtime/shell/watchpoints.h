#pragma once

// Write watchpoints on guest memory, for finding who writes a game word: an edition's
// diagnostics start-up reads them from three edition variables, and each write to a watched range
// is logged with the frame, the thread, the old and new value and the writing guest function.
//
//   <tag>_WATCH      comma-separated address[:length] entries: an address in guest memory
//                    (decimal or 0x hexadecimal) and 1, 2, 4 or 8 bytes (default 4) at a multiple
//                    of the length; at most 4 (the processor's debug registers)
//   <tag>_WATCH_MAX  hits logged per watchpoint (default 100); after them the watchpoint ends
//   <tag>_WATCH_ALL  1: writes by every thread, not only the game's main thread
//
// A bad value is refused with a line that names it; the rest still apply. Debug registers
// (hardware data breakpoints) are used where the kernel gives them, else page protection.

#include <cstdint>
#include <string>
#include <vector>

namespace diag {

struct WatchRange {
    uint32_t address = 0;
    uint32_t length = 4;
    std::string text; // as given
};

struct WatchSettings {
    std::vector<WatchRange> ranges;
    uint32_t max_hits = 100;
    bool all_threads = false;
};

// The three values, with a line for each refused entry or value. Null values are unset.
WatchSettings ParseWatchSettings(const char* watch, const char* max_hits, const char* all_threads);

// Reads the edition's three variables (edition A's diagnostics start-up). Nothing is watched
// until ArmWatchpoints.
void ReadWatchpoints();

// Sets the watchpoints read, once guest memory is reserved at `guest_base` (the boot, with the
// image loaded and before the game's threads start); `committed` says whether a guest range is
// committed yet. Once per process; nothing without watchpoints.
void ArmWatchpoints(uint8_t* guest_base, bool (*committed)(uint32_t address, uint64_t size));

// Writes the hits caught so far to the log; a side thread does it every few milliseconds.
void FlushWatchHits();
// The side thread's round: the page watches whose page is committed are closed (again), then the
// hits are written.
void ServiceWatchpoints();

} // namespace diag
