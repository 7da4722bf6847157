#pragma once

// Edition C's asynchronous loader: a manager whose schedulers are of two kinds, told apart by
// their method tables, each with its own test of whether it still works.

#include <cstdint>

namespace aio {

inline constexpr uint32_t MANAGER_WORD = 0x00709450;
inline constexpr uint32_t DEFERRED_WORK = 0x00709524;
inline constexpr uint32_t UNDELIVERED = 120;   // in the manager: completions not yet delivered
inline constexpr uint32_t KIND_1 = 0x0038C4F0; // the method table's word at +20
inline constexpr uint32_t KIND_2 = 0x0038CC40;
inline constexpr uint32_t COMPLETION_PUMP = 0x00380800;
inline constexpr uint32_t WORKER_PASS = 0x0038CB20;
inline constexpr uint32_t LOADER_STEP = 0x0038D7C0;

// Whether the scheduler at `scheduler` has work; one of an unknown kind is idle (the first such
// of the process is logged).
bool SchedulerBusy(uint32_t scheduler);
// The loader rests: no busy scheduler, no undelivered completion and no deferred work.
bool SchedulersIdle();
// Frame start: with TQN_AIO_LOG set, the manager and its first 16 schedulers every 300 frames.
void LogManager(uint64_t frame);

} // namespace aio
