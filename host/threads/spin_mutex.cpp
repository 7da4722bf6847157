/*
 * Waits in two stages: it watches an atomic word for a few microseconds, then sleeps on it in the
 * kernel. A taker that finds the lock held spins where a second core is usable, then marks the
 * word 2 and sleeps; unlock makes a system call only when it finds that 2. The count of usable
 * cores is cached for all threads and renewed by whichever caller comes after its deadline.
 */
#include "host/threads/spin_mutex.h"

#include <sched.h>

#include <chrono>

#include "host/threads/wake_word.h"

namespace host::threads {
namespace {

constexpr int64_t LOCK_SPIN_NS = 4'000;
// How often the usable cores are counted again: the affinity may change while the process runs.
constexpr int64_t CORES_RECHECK_NS = 100'000'000;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool SpinningCanHelp() {
    static std::atomic<int64_t> next_check{0};
    static std::atomic<bool> helps{true};
    const int64_t now = NowNs();
    // Threads that pass the deadline together each count and store; no other data depends on the
    // order, so relaxed access is enough.
    if (now >= next_check.load(std::memory_order_relaxed)) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        // When the affinity cannot be read, spinning is taken to help.
        helps.store(sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) > 1,
                    std::memory_order_relaxed);
        next_check.store(now + CORES_RECHECK_NS, std::memory_order_relaxed);
    }
    return helps.load(std::memory_order_relaxed);
}

bool SpinWhileEqual(const std::atomic<uint32_t>& word, uint32_t seen, int64_t limit_ns) {
    if (limit_ns <= 0 || !SpinningCanHelp()) {
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(limit_ns);
    do {
        // Eight looks for each reading of the clock, which costs more than a load.
        for (int i = 0; i < 8; ++i) {
            if (word.load(std::memory_order_acquire) != seen) {
                return true;
            }
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool SpinMutex::try_lock() {
    uint32_t free = 0;
    return m_state.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed);
}

void SpinMutex::lock() {
    if (try_lock()) {
        return;
    }
    // On one core the holder cannot run while the taker spins: sleep at once.
    if (SpinningCanHelp()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(LOCK_SPIN_NS);
        do {
            for (int i = 0; i < 8; ++i) {
                // The plain load keeps the takers from fighting over the cache line with writes
                // while the lock is held.
                if (m_state.load(std::memory_order_relaxed) == 0 && try_lock()) {
                    return;
                }
                CpuRelax();
            }
        } while (std::chrono::steady_clock::now() < end);
    }
    // Marked 2 from here on, so that the holder's unlock wakes a sleeper.
    while (m_state.exchange(2, std::memory_order_acquire) != 0) {
        SleepWhileEqual(m_state, 2, -1);
    }
}

void SpinMutex::unlock() {
    if (m_state.exchange(0, std::memory_order_release) == 2) {
        WakeSleepers(m_state, 1);
    }
}

} // namespace host::threads
