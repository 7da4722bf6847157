#pragma once

// A mutex that spins a few microseconds before it sleeps: a lock held for a short while is then
// taken without the cross-core wake that a sleeping taker costs. Meets the standard Lockable
// requirements (std::lock_guard, std::unique_lock, std::condition_variable_any).

#include <atomic>
#include <cstdint>

namespace host::threads {

class SpinMutex {
public:
    SpinMutex() = default;
    SpinMutex(const SpinMutex&) = delete;
    SpinMutex& operator=(const SpinMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    // 0 free, 1 held, 2 held and a taker may sleep on it.
    std::atomic<uint32_t> m_state{0};
};

// False while the process may run on one core only (its affinity, counted again every 100 ms):
// then no spin can see a change, since the thread that would make it cannot run meanwhile.
bool SpinningCanHelp();

// Spins while `word` holds `seen`, at most `limit_ns` (not at all on one core); true when it
// changed meanwhile.
bool SpinWhileEqual(const std::atomic<uint32_t>& word, uint32_t seen, int64_t limit_ns);

} // namespace host::threads
