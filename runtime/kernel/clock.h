#pragma once

// The kernel clock: guest time, the 1 ms clock thread and the time data exports.

#include <cstdint>

namespace kernel {

// Gives guest time in nanoseconds; installed during netplay so that guest time follows
// simulated frames.
using TimeSource = uint64_t (*)();

// Installs the source atomically (null removes it); while one is installed every guest time read
// of the kernel (system time, performance counter, tick counts, time-outs) asks it. Wakes the
// threads in timed waits, so call it without the dispatcher lock.
void SetTimeSource(TimeSource source);
TimeSource CurrentTimeSource();

// Nanoseconds since the process started on the steady clock, monotonic. While the clock thread
// runs, a gap of more than STALL_THRESHOLD_NS between two of its ticks (the process was stopped,
// the machine slept) counts only as the threshold: the rest is taken out of the kernel's time.
inline constexpr uint64_t STALL_THRESHOLD_NS = 200'000'000;
uint64_t HostTimeNs();

// The installed time source, else HostTimeNs.
uint64_t GuestTimeNs();

// Sets the tick-count export (milliseconds), the interrupt-time export (100 ns units) and the
// system-time export from the current guest time.
void UpdateClockExports();

// Starts the 1 ms clock thread once; it calls UpdateClockExports and then the tick hook.
void StartClock();
// Stops it (tests, process end).
void StopClock();

// One function the clock thread calls after every tick (the kernel's timed waits re-test
// guest time with it). Returns the previous one.
using ClockTickHook = void (*)();
ClockTickHook SetClockTickHook(ClockTickHook hook);

// The performance counter of the console, counting at PERFORMANCE_FREQUENCY from guest time.
inline constexpr uint64_t PERFORMANCE_FREQUENCY = 3'375'000;
uint64_t PerformanceCounter();

// Guest system time: 100 ns units since 1601, the host's wall clock at process start plus guest
// time.
uint64_t SystemTime();

// For tests: feeds HostTimeNs a raw steady-clock reading (ns since process start) and a clock
// thread tick, without the thread.
uint64_t HostTimeFromRaw(uint64_t raw_ns);
void ClockTickAt(uint64_t raw_ns);

} // namespace kernel
