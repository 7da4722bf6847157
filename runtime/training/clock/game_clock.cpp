#include "runtime/training/game_clock.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "runtime/kernel/clock.h"
#include "runtime/shell/log.h"

namespace gclock {

namespace {

constexpr uint64_t SECOND_NS = 1'000'000'000;

std::atomic<bool> g_active{false};
// Written before g_active is set and read after it is seen set.
std::thread::id g_clock_thread;
uint64_t g_base = 0;
uint32_t g_start_frame = 0;
std::atomic<uint32_t> g_frame{0};
// Counted by the clock thread only.
uint64_t g_queries = 0;

} // namespace

void Start(uint32_t frame, uint64_t base) {
    g_active.store(false);
    g_clock_thread = std::this_thread::get_id();
    g_base = base != 0 ? base : kernel::HostTimeNs();
    g_start_frame = frame;
    g_frame.store(frame);
    g_queries = 0;
    g_active.store(true);
    kernel::SetTimeSource(Now);
    kernel::UpdateClockExports();
    g_queries = 0; // the exports' read is not the game's
    logMessage(1, "gclock: frame time from frame %u, base %.3f s", frame,
               static_cast<double>(g_base) / SECOND_NS);
}

void Resync(uint32_t frame) {
    if (!g_active.load()) {
        return;
    }
    g_frame.store(frame);
    g_queries = 0;
    kernel::UpdateClockExports();
    g_queries = 0;
}

void Stop() {
    if (!g_active.exchange(false)) {
        return;
    }
    kernel::SetTimeSource(nullptr);
    logMessage(1, "gclock: back to real time");
}

bool Active() {
    return g_active.load();
}

uint64_t Now() {
    if (!g_active.load() || std::this_thread::get_id() != g_clock_thread) {
        return kernel::HostTimeNs();
    }
    const uint64_t frames = static_cast<uint32_t>(g_frame.load() - g_start_frame);
    const uint64_t n = g_queries++;
    // Reads step 1 µs each but stay below the next frame's first time, so a later Resync never
    // sends time back.
    const uint64_t time = g_base + n * 1000 + frames * SECOND_NS / 60;
    const uint64_t cap = g_base + (frames + 1) * SECOND_NS / 60 - 1;
    return std::min(time, cap);
}

} // namespace gclock
