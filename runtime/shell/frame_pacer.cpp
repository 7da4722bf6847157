/*
 * Holds frames to a cap by sleeping until a deadline that moves one period per frame, on a single
 * pacer for the process.
 */
#include "runtime/shell/frame_pacer.h"

#include <thread>

#include "runtime/shell/settings.h"

namespace {

constexpr int64_t NS_PER_S = 1000000000;

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

FramePacer& processPacer() {
    static FramePacer pacer(steadyNs, [](int64_t until) {
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
    });
    return pacer;
}

} // namespace

void FramePacer::Pace(uint32_t fps_cap) {
    // Taken and zeroed in one step before the early returns, so debt from an uncapped or first
    // frame is dropped.
    const int64_t debt = static_cast<int64_t>(m_debt.exchange(0));
    const int64_t now = m_clock();
    if (fps_cap == 0) {
        m_deadline = now;
        return;
    }
    const int64_t period = NS_PER_S / fps_cap;
    if (m_deadline == 0) {
        m_deadline = now;
        return;
    }
    // Advances from the old deadline, not from now, so small oversleeps do not add up. At 60 fps
    // the period is 16666666 ns.
    m_deadline += period + debt;
    // A frame that came later than one whole period starts a new schedule instead of racing
    // to catch up.
    if (now > m_deadline + period) {
        m_deadline = now;
        return;
    }
    if (now < m_deadline) {
        m_sleep(m_deadline);
    }
}

void paceFrame() {
    processPacer().Pace(settings().fps_cap);
}

void addFramePacerDebt(uint64_t nanoseconds) {
    processPacer().AddDebt(nanoseconds);
}
