#pragma once

// What the game adapter's common operations (edition_operations.cpp) read of the served edition:
// its dump range and the functions behind its counters, mode and random numbers. Each edition that
// links the common operations defines its record once.

#include <cstdint>

namespace adapter {

struct EditionRecord {
    uint32_t dump_start = 0; // the guest range a desync dump writes, end exclusive
    uint32_t dump_end = 0;
    uint32_t (*state_switches)() = nullptr; // the game's state-switch count
    uint32_t (*mode)() = nullptr;           // the game mode word
    void (*begin_random)(uint32_t seed, int32_t salt) = nullptr;
    void (*end_random)() = nullptr;
};

// The program's edition, defined by the edition.
extern const EditionRecord EDITION_RECORD;

// The game mode NoteMatchMode kept at the match's start (0 before any).
uint32_t NotedMatchMode();

} // namespace adapter
