#pragma once

// The host's steady time and sleep, for timed behaviour that tests must be able to move (time-outs,
// limits, notices). A test installs a manual clock: then time stands still until a sleep or an
// explicit advance moves it, and no sleep really waits. The guest's time is runtime/kernel/clock.

#include <cstdint>

namespace host::clock {

// Nanoseconds on the steady clock (or the manual clock while one is installed); monotonic.
uint64_t SteadyNs();

// Sleeps for ns nanoseconds; on the manual clock it advances the time by ns and returns at once.
void SleepNs(uint64_t ns);

// Tests only: while installed, SteadyNs reads a counter that starts at start_ns and moves only
// through SleepNs and Advance. Safe to call from any thread; removing it returns to the real
// clock.
void InstallManualClock(uint64_t start_ns = 1'000'000'000);
void RemoveManualClock();
bool ManualClockInstalled();
void Advance(uint64_t ns);

} // namespace host::clock
