// The game adapter operations that every edition answers the same way over its record.

#include "runtime/training/adapter/edition_record.h"
#include "runtime/training/game_adapter.h"

namespace adapter {

namespace {

// Noted and read on the game thread.
uint32_t g_match_mode = 0;

} // namespace

uint32_t NotedMatchMode() {
    return g_match_mode;
}

} // namespace adapter

namespace GameAdapter {

void DumpRange(uint32_t& start, uint32_t& end) {
    start = adapter::EDITION_RECORD.dump_start;
    end = adapter::EDITION_RECORD.dump_end;
}

uint32_t StateSwitches() {
    return adapter::EDITION_RECORD.state_switches();
}

void NoteMatchMode() {
    adapter::g_match_mode = adapter::EDITION_RECORD.mode();
}

void StartDeterministicRandom(uint32_t seed, int32_t salt) {
    adapter::EDITION_RECORD.begin_random(seed, salt);
}

void StopDeterministicRandom() {
    adapter::EDITION_RECORD.end_random();
}

} // namespace GameAdapter
