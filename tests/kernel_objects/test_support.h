#pragma once

// Small helpers shared by the kernel object tests: waiting (with a generous bound) until another
// thread has reached a wait, so that tests never depend on sleeps.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/kernel/dispatcher.h"

namespace kernel::testing {

// Polls `condition` under the dispatcher lock until it holds; false after five seconds.
inline bool EventuallyLocked(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard guard(DispatcherLock());
            if (condition()) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

inline bool WaitersReach(const std::shared_ptr<Object>& object, size_t count) {
    return EventuallyLocked([&] { return object->waiters.size() == count; });
}

} // namespace kernel::testing
