#pragma once

// The page-tracking half of the rollback engine: page states, the write-fault handler, foreign
// bytes and pages, and protection in coalesced runs. Everything here is guarded by the engine
// lock (Lock()), which the caller holds unless a function says otherwise.

#include <bitset>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/tasks/scheduler.h"

namespace rollback {

enum class PageState : uint8_t { Untracked = 0, Clean = 1, Logged = 2, Foreign = 3 };

inline constexpr uint32_t PAGE = 4096;
inline constexpr uint32_t PAGE_COUNT = 1u << 20;
inline constexpr uint32_t WINDOW = 0x80000000;
inline constexpr uint32_t WINDOW_BYTES = 64u << 20;
inline constexpr uint32_t ALIAS = 0xF0000000;
inline constexpr uint32_t ALIAS_DELTA = ALIAS - WINDOW;
inline constexpr uint32_t CONTEXT_BYTES = 336;

// The ranges whose committed pages are tracked, at arming and as they are committed: the user
// range and the system range (guest stacks, thread blocks and PCRs, system memory blocks).
struct CommittedRange {
    uint32_t first;
    uint64_t end;
};
inline constexpr CommittedRange COMMITTED_RANGES[] = {
    {memory::USER_FIRST, WINDOW},
    {memory::SYSTEM_FIRST, uint64_t{memory::SYSTEM_LAST} + 1},
};
bool InCommittedRange(uint32_t address);
inline constexpr size_t MAX_REPORTS = 32;
inline constexpr uint32_t MAX_REPORT_LINES = 64;

struct FrameLog {
    uint32_t frame = 0;
    std::vector<uint32_t> pages;
    std::vector<uint8_t> copies; // 4096 bytes per entry of pages, same order
    tasks::SchedulerState scheduler;
    uint8_t context[CONTEXT_BYTES] = {};
    bool closed = false;
};

struct Report {
    uint32_t address = 0;
    uint32_t thread = 0;
    const void* code = nullptr;
};

struct Engine {
    std::mutex lock;
    bool armed = false;
    bool restoring = false;
    bool just_restored = false;
    uint32_t close_counter = 0;
    uint64_t main_thread = 0;
    Stats stats;
    std::deque<FrameLog> logs;
    // The page lists and copies of dropped logs, kept for the next logs so that a frame's copies
    // are not allocated and faulted in anew; emptied at disarm.
    std::vector<std::vector<uint32_t>> spare_pages;
    std::vector<std::vector<uint8_t>> spare_copies;
    std::vector<uint32_t> pending_pages;
    std::vector<uint8_t> pending_copies;
    std::vector<uint32_t> dirty;
    std::unordered_map<uint32_t, std::bitset<PAGE>> foreign_bytes;
    std::vector<uint32_t> foreign_page_list;
    std::vector<Report> foreign_reports;
    std::vector<Report> shared_reports;
    std::vector<std::pair<uint32_t, uint32_t>> exclusions;
    bool capture = false;
    uint32_t capture_low = 0;
    uint32_t capture_high = 0xFFFFFFFF;
    std::vector<uint32_t> capture_pages;
    std::vector<uint8_t> capture_after;
    std::vector<uint8_t> capture_before;
    uint32_t probe_period_ms = 0;
    // A protection call failed since the flag was last cleared (arming checks it).
    bool protection_failed = false;
};

Engine& State();

PageState& StateOf(uint32_t page);
// The per-page flags: a foreign-byte set exists, the main thread wrote it since arming, the
// restore's mark.
uint8_t& ForeignFlag(uint32_t page);
uint8_t& MainWritten(uint32_t page);
uint8_t& RestoreMark(uint32_t page);
uint32_t& HostWriteStamp(uint32_t page);

// An address of the alias window moved down to the first view; others unchanged.
uint32_t Lower(uint32_t address);

// Protects `pages` pages from `first` (and the alias range when `first` lies in the first view);
// false (logged) when the host refused, e.g. past the host's limit of mappings.
bool ProtectRun(uint32_t first, uint32_t pages, bool read_only);
bool ProtectPage(uint32_t page, bool read_only);

bool MarkForeign(uint32_t address, uint32_t length);
void OnFirstWrite(uint32_t page, uint32_t address, const void* code);
void ReprotectDirty();
// Clean: the committed pages of the committed ranges, the window with its alias and the main
// stack around `esp`.
void TrackFixedRanges(uint32_t esp);
// The runtime's host-state blocks (memory::HostStateBlocks) become foreign bytes, as exclusions.
void ExcludeHostState();
void UntrackAll();
void ResetPages();
void WriteReports(uint32_t frame);

// Installs the write-fault handler first in the fault chain, once.
bool InstallFaultHandler();

} // namespace rollback
