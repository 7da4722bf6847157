#include "host/threads/spin_mutex.h"

#include <chrono>

#include "host/threads/wake_word.h"

namespace host::threads {
namespace {

constexpr int64_t LOCK_SPIN_NS = 4'000;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

bool SpinWhileEqual(const std::atomic<uint32_t>& word, uint32_t seen, int64_t limit_ns) {
    if (limit_ns <= 0) {
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(limit_ns);
    do {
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(LOCK_SPIN_NS);
    do {
        for (int i = 0; i < 8; ++i) {
            if (m_state.load(std::memory_order_relaxed) == 0 && try_lock()) {
                return;
            }
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < end);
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
