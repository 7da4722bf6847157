/*
 * Passes sleeps and wakes to the futex system call. The kernel compares the word and queues the
 * sleeper as one step, so a change followed by a wake cannot slip in between.
 */
#include "host/threads/wake_word.h"

#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host::threads {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the system sleeps on the word itself");

uint32_t* Address(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

void SleepWhileEqual(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeout_ns) {
    timespec relative{};
    timespec* limit = nullptr;
    // The limit is a span, not a clock time: 1'500'000'000 becomes 1 s and 500'000'000 ns, and 0
    // gives up at once.
    if (timeout_ns >= 0) {
        relative.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000);
        relative.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000);
        limit = &relative;
    }
    syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
}

void WakeSleepers(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

} // namespace host::threads
