#pragma once

// The frame limiter, called by the swap hook once per drawn frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

// Waits until the next frame deadline (1 / fps_cap after the previous one) and returns.
void paceFrame();

// Adds to the pacer's pending adjustment: its next frame takes the whole amount and moves its
// deadline that much later, so time spent waiting elsewhere does not make later frames run faster.
void addFramePacerDebt(uint64_t nanoseconds);

// The pacer with its clock and sleep injected.
class FramePacer {
public:
    using Clock = std::function<int64_t()>;     // nanoseconds, monotonic
    using Sleep = std::function<void(int64_t)>; // sleep until this time in nanoseconds

    FramePacer(Clock clock, Sleep sleep) : m_clock(std::move(clock)), m_sleep(std::move(sleep)) {}

    void Pace(uint32_t fps_cap);
    void AddDebt(uint64_t nanoseconds) { m_debt.fetch_add(nanoseconds); }
    int64_t Deadline() const { return m_deadline; }

private:
    Clock m_clock;
    Sleep m_sleep;
    std::atomic<uint64_t> m_debt{0};
    int64_t m_deadline = 0; // 0: no frame paced yet
};
