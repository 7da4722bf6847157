#pragma once

// The voice journal: puts the voices that belong to the game's simulation back as they were at
// an earlier frame when the guest-state journal rolls back. Voices touched by a thread other
// than the journaling one are neither recorded nor restored.

#include <cstdint>
#include <vector>

#include "runtime/devices/audio/voice.h"

namespace dsound {

struct JournalEntry {
    uint32_t frame = 0;
    uint32_t address = 0;
    uint8_t existed = 0;
    Voice snapshot;
};

// Under the DirectSound lock, before a change: records the voice at `address` (or its absence)
// once per frame, when the caller is the journaling thread.
void JournalVoice(uint32_t address);

// The journal hooks, registered once at start-up. Each takes the DirectSound lock.
void JournalOnFrame();
void JournalUndo(uint32_t frame);
void JournalCommit(uint32_t frame);
void JournalReset();
void RegisterJournal();

// Entries kept, for tests and benchmarks. Under the lock.
size_t JournalSize();

} // namespace dsound
