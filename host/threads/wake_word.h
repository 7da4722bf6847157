#pragma once

// A 32-bit word that threads sleep on until another thread changes it and wakes them (the
// system's futex, private to the process). The word carries whatever protocol its user keeps.

#include <atomic>
#include <cstdint>

namespace host::threads {

// Sleeps while `word` holds `expected`, at most `timeout_ns` (negative: no limit). Returns on a
// wake, on a change seen before sleeping, at the time-out, or spuriously; the caller re-tests.
void SleepWhileEqual(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeout_ns);

// Wakes up to `count` threads sleeping on `word`.
void WakeSleepers(std::atomic<uint32_t>& word, int count);

} // namespace host::threads
