/*
 * Derives guest time from the steady clock with long stalls cut out, and publishes it to guest
 * memory about once a millisecond. The clock thread hands raw readings to ClockTickAt, which adds
 * up the stalled time; HostTimeFromRaw subtracts that sum, caps the result between ticks and keeps
 * it from going back. GuestTimeNs prefers an installed source to this, and the counter, the system
 * time and the exports build on it. Until RegisterClockExports has stored the addresses,
 * UpdateClockExports returns without writing.
 */
#include "runtime/kernel/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

constexpr uint64_t TICK_NS = 1'000'000;
constexpr uint64_t FILETIME_UNIX_EPOCH = 116'444'736'000'000'000ull;

const auto PROCESS_START = std::chrono::steady_clock::now();
// Sampled once, so a later change of the host's wall clock does not move guest time. The division
// by 100 turns nanoseconds into 100 ns units.
const uint64_t START_SYSTEM_TIME = [] {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    return FILETIME_UNIX_EPOCH + static_cast<uint64_t>(since_unix) / 100;
}();

std::atomic<TimeSource> time_source{nullptr};
std::atomic<ClockTickHook> tick_hook{nullptr};

// Stall bookkeeping: written by the clock thread (stalled first, then last_tick), read by all.
std::atomic<bool> ticking{false};
std::atomic<uint64_t> last_tick_raw{0};
std::atomic<uint64_t> stalled_ns{0};
std::atomic<uint64_t> last_returned{0};

uint64_t rawNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - PROCESS_START)
                                     .count());
}

struct ClockThread {
    std::mutex lock;
    std::condition_variable stop_signal;
    bool stop = false;
    std::thread thread;
};

// Never destroyed: the thread may still run while the process ends.
ClockThread& clockThread() {
    static ClockThread* instance = new ClockThread;
    return *instance;
}

// Guest addresses of the time data exports; 0 until registered.
std::atomic<uint32_t> tick_count_address{0};
std::atomic<uint32_t> interrupt_time_address{0};
std::atomic<uint32_t> system_time_address{0};

void write32(uint32_t address, uint32_t value) {
    if (uint32_t* word = guest::AtomicWord<uint32_t>(address)) {
        // Release order keeps the earlier stores ahead of this one, which the three-part write of
        // a system time relies on.
        std::atomic_ref<uint32_t>(*word).store(value, std::memory_order_release);
    }
}

// A KSYSTEM_TIME: High2Time first, then the low part, then High1Time, so that a reader that
// finds High1Time == High2Time has a whole value.
void writeSystemTime(uint32_t address, uint64_t value) {
    write32(address + 8, static_cast<uint32_t>(value >> 32));
    write32(address, static_cast<uint32_t>(value));
    write32(address + 4, static_cast<uint32_t>(value >> 32));
}

void clockLoop() {
    ClockThread& clock = clockThread();
    auto next = std::chrono::steady_clock::now();
    std::unique_lock guard(clock.lock);
    while (!clock.stop) {
        next += std::chrono::milliseconds(1);
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::milliseconds(5)) {
            next = now; // behind after a stall: do not run the missed ticks in a burst
        }
        // True means stop was set; false means the tick is due. The predicate also absorbs
        // spurious wakes.
        if (clock.stop_signal.wait_until(guard, next, [&] { return clock.stop; })) {
            break;
        }
        // The tick's work runs without the lock, so a slow hook does not keep StopClock from
        // setting the stop flag.
        guard.unlock();
        // The tick is recorded first, so that the exports and the hook already see time measured
        // from it.
        ClockTickAt(rawNow());
        UpdateClockExports();
        if (const ClockTickHook hook = tick_hook.load()) {
            hook();
        }
        guard.lock();
    }
}

void queryPerformanceCounter(X86Context& context, uint8_t*) {
    guest::SetResult64(context, PerformanceCounter());
}

void queryPerformanceFrequency(X86Context& context, uint8_t*) {
    guest::SetResult64(context, PERFORMANCE_FREQUENCY);
}

void queryInterruptTime(X86Context& context, uint8_t*) {
    guest::SetResult64(context, GuestTimeNs() / 100);
}

void querySystemTime(X86Context& context, uint8_t* base) {
    const uint32_t out = guest::Arg(context, 0);
    if (memory::IsCommitted(out, 8)) {
        const uint64_t value = SystemTime();
        std::memcpy(base + out, &value, sizeof value);
    }
}

} // namespace

void SetTimeSource(TimeSource source) {
    time_source.store(source);
    WakeTimedWaiters(); // their time-outs are counted in the new time
}

TimeSource CurrentTimeSource() {
    return time_source.load();
}

uint64_t HostTimeFromRaw(uint64_t raw) {
    // The tick is loaded before the stalled sum, the reverse of the order they are stored in. A
    // reader that sees a new tick therefore also sees the stall found with it; otherwise time
    // could leap ahead by the whole stall.
    const uint64_t tick = last_tick_raw.load(std::memory_order_acquire);
    const uint64_t stalled = stalled_ns.load(std::memory_order_acquire);
    // A raw reading taken before a stall was booked can be smaller than the sum, so the difference
    // is held at 0 instead of wrapping.
    uint64_t value = raw > stalled ? raw - stalled : 0;
    if (ticking.load(std::memory_order_relaxed) && tick > stalled) {
        // Between ticks, never more than the threshold past the last one.
        value = std::min(value, tick - stalled + STALL_THRESHOLD_NS);
    }
    // Raises the shared maximum to this value unless another thread has already returned a later
    // one. A failed exchange reloads previous, and the larger of the two is returned, so time does
    // not go back between threads either.
    uint64_t previous = last_returned.load(std::memory_order_relaxed);
    while (value > previous &&
           !last_returned.compare_exchange_weak(previous, value, std::memory_order_relaxed)) {
    }
    return std::max(value, previous);
}

void ClockTickAt(uint64_t raw) {
    ticking.store(true, std::memory_order_relaxed);
    const uint64_t previous = last_tick_raw.load();
    // Example: ticks at 1,000 ms and then 5,000 ms book 3,800 ms as stalled. A read just before
    // the second tick is capped at 1,200 ms, and one just after it gives 5,000 - 3,800 = 1,200 ms,
    // so there is no jump. A previous tick of 0 means there is no gap to measure yet.
    if (previous != 0 && raw > previous + STALL_THRESHOLD_NS) {
        stalled_ns.fetch_add(raw - previous - STALL_THRESHOLD_NS, std::memory_order_release);
    }
    if (raw > previous) {
        last_tick_raw.store(raw, std::memory_order_release);
    }
}

uint64_t HostTimeNs() {
    return HostTimeFromRaw(rawNow());
}

uint64_t GuestTimeNs() {
    const TimeSource source = time_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : HostTimeNs();
}

uint64_t PerformanceCounter() {
    // 3,375,000 per second is 27 per 8,000 ns.
    const unsigned __int128 ns = GuestTimeNs();
    // Multiplying first keeps the precision, and 128 bits hold the product: 1,000,000 ns gives
    // 27,000,000 / 8,000 = 3,375 counts.
    return static_cast<uint64_t>(ns * 27 / 8000);
}

uint64_t SystemTime() {
    return START_SYSTEM_TIME + GuestTimeNs() / 100;
}

void UpdateClockExports() {
    const uint32_t tick_count = tick_count_address.load(std::memory_order_acquire);
    if (tick_count == 0 || memory::GuestBase() == nullptr) {
        return;
    }
    // One reading serves the three exports, so they agree with each other. The millisecond count
    // is cut to 32 bits and wraps after about 49.7 days.
    const uint64_t guest_ns = GuestTimeNs();
    write32(tick_count, static_cast<uint32_t>(guest_ns / 1'000'000));
    writeSystemTime(interrupt_time_address.load(), guest_ns / 100);
    writeSystemTime(system_time_address.load(), START_SYSTEM_TIME + guest_ns / 100);
}

void StartClock() {
    ClockThread& clock = clockThread();
    std::lock_guard guard(clock.lock);
    if (clock.thread.joinable()) {
        return;
    }
    clock.stop = false;
    last_tick_raw.store(rawNow(), std::memory_order_release); // the time stopped is no stall
    ticking.store(true);
    clock.thread = std::thread(clockLoop);
}

void StopClock() {
    ClockThread& clock = clockThread();
    std::thread thread;
    {
        // The flag changes under the lock, so the loop cannot miss it between its test and its
        // sleep. The thread is moved out and joined after the lock is released, because clockLoop
        // takes the lock again after its tick; joining while holding it would deadlock.
        std::lock_guard guard(clock.lock);
        clock.stop = true;
        thread = std::move(clock.thread);
    }
    clock.stop_signal.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    // Cleared only after the join, since a last ClockTickAt would set it again. From here
    // HostTimeFromRaw no longer caps the time by the last tick.
    ticking.store(false);
}

ClockTickHook SetClockTickHook(ClockTickHook hook) {
    return tick_hook.exchange(hook);
}

void RegisterClockExports() {
    // One block for the time data: tick count, time increment, interrupt time, system time.
    // Host state: the guest's time never goes back with a rollback.
    const uint32_t block = memory::AllocateHostState(48, 16);
    if (block == 0) {
        return;
    }
    interrupt_time_address.store(block + 16);
    system_time_address.store(block + 32);
    // Stored last: UpdateClockExports loads this address first with acquire, so once it is not 0
    // the other two are visible as well.
    tick_count_address.store(block, std::memory_order_release);
    write32(block + 4, static_cast<uint32_t>(TICK_NS / 100)); // KeTimeIncrement
    RegisterData("KeTickCount", block);
    RegisterData("KeTimeIncrement", block + 4);
    RegisterData("KeInterruptTime", block + 16);
    RegisterData("KeSystemTime", block + 32);
    UpdateClockExports();

    using CC = CallingConvention;
    RegisterFunction("KeQueryPerformanceCounter", queryPerformanceCounter, CC::Stdcall, 0);
    RegisterFunction("KeQueryPerformanceFrequency", queryPerformanceFrequency, CC::Stdcall, 0);
    RegisterFunction("KeQueryInterruptTime", queryInterruptTime, CC::Stdcall, 0);
    RegisterFunction("KeQuerySystemTime", querySystemTime, CC::Stdcall, 1);
}

} // namespace kernel
