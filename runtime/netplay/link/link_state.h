#pragma once

// The link's process-wide state, shared by the link thread's files. The link thread alone writes
// it, under `lock` while it obeys a command or runs the status pass; the atomics are also read by
// other threads.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/netplay/link/command.h"
#include "runtime/training/game_adapter.h"

namespace launcher_link {

struct LinkState {
    std::atomic<bool> active{false};
    std::string command_path;
    std::string status_path;
    std::mutex lock;

    std::atomic<bool> in_match{false};
    std::atomic<bool> match_begun{false};
    std::atomic<bool> end_reported{false};
    // Online: a summary of this match's fight still running was seen. Until then a finished
    // summary is the last fight's end, which the first frames of a rematch still show.
    bool fight_seen_running = false;
    std::atomic<bool> watching{false}; // the last start's watch flag
    bool online = false;
    uint64_t begun_baseline = 0;

    bool park_pending = false;
    int64_t park_deadline_ns = 0;
    int64_t end_seen_ns = 0;
    std::atomic<bool> back_to_menu{false};

    std::string match_id = "none";
    int32_t rounds_to_win = 0;
    StartRequest last_start;

    // An "error" line answered the last command: it stays until the next one is taken.
    bool answer_held = false;
    std::string last_status;
    std::string pending_status;
    bool write_pending = false;
    bool busy_reported = false;

    // The hang watchdog's own state.
    int64_t last_check_ns = 0;
    uint64_t last_frame = 0;
    int64_t last_change_ns = 0;
    bool stall_reported = false;
};

LinkState& state();

// Monotonic nanoseconds, from host/clock (a test's manual clock moves them).
int64_t NowNs();

// One command, with the link lock held.
void Obey(const Command& command);
// The per-cycle status pass, with the link lock held.
void StatusPass();
// The hang watchdog, after the pass, without the lock.
void Watchdog();
// Returns once every status written so far is on the disk (the flush follows each write).
void WaitStatusOnDisk();

} // namespace launcher_link
