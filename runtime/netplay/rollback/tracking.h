#pragma once

// The page-tracking half of the rollback engine: page states, the write-fault handler, foreign
// bytes and pages, and protection in coalesced runs. Everything here is guarded by the engine
// lock (Lock()), which the caller holds unless a function says otherwise.

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/write_watch/write_watch.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/tasks/scheduler.h"

namespace rollback {

enum class PageState : uint8_t { Untracked = 0, Clean = 1, Logged = 2, Foreign = 3 };

// How first writes are learned. Protection: tracked pages are read-only and the write-fault
// handler copies a page before its first write, knowing the writer. Watch: the kernel's write
// watch notes written pages without a fault; they are collected at the edges of a frame, their
// old contents taken from a shadow copy of the tracked memory. The watch cannot tell the writer,
// so it serves only while no game thread other than the main one runs.
enum class Scheme : uint8_t { Protection, Watch };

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
    // Read without the lock by the hooks other threads call (the clock's writes among them).
    std::atomic<bool> armed{false};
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

    Scheme scheme = Scheme::Protection;
    // The watch asked for and opened at arming: used whenever no other thread runs guest code.
    bool watch_allowed = false;
    std::unique_ptr<host::write_watch::WriteWatch> watch;
    // Guest ranges registered with the watch while it is in use.
    struct WatchedRange {
        uint32_t first;
        uint64_t end;
    };
    std::vector<WatchedRange> watched;
    // What a collection scans: the runs of tracked pages in each view, sorted, neighbours joined
    // across short gaps. A scan's walk costs even over unmapped holes (about 1 ms for 2 GB), so
    // a sparse range is scanned run by run, never from its first tracked page to its last.
    struct ScanRun {
        uint64_t first;
        uint64_t end;
    };
    std::vector<ScanRun> scan_runs;
    std::vector<host::write_watch::PageRun> runs; // a collection's output, kept
    // The game's threads other than the main one that run (kernel::SetGuestThreadHook).
    uint32_t other_threads = 0;
    // A thread other than the main one ran guest code since arming (SetGuestCallHook).
    std::atomic<bool> guest_code_elsewhere{false};
    bool main_is_game = false; // the arming thread is itself one of the game's threads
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

// The views of a page: the window's pages have two, every other page the first alone. Under
// protection a page is made writable only in the view that was written, and re-protected only in
// the views made writable: one protection call per page (or run), not one per view.
inline constexpr uint8_t VIEW_FIRST = 1;
inline constexpr uint8_t VIEW_ALIAS = 2;
inline constexpr uint8_t VIEW_BOTH = VIEW_FIRST | VIEW_ALIAS;
// The view of a guest address.
uint8_t ViewOf(uint32_t address);

// Protects `pages` pages from `first` in both views (the alias range when `first` lies in the
// window); false (logged) when the host refused, e.g. past the host's limit of mappings. Under
// the watch, read-only means watched again and writable needs nothing.
bool ProtectRun(uint32_t first, uint32_t pages, bool read_only);
bool ProtectPage(uint32_t page, bool read_only);
// Under protection: the page writable in `view` (nothing when it is already).
bool MakeWritable(uint32_t page, uint8_t view);
// The run writable in the first view only (the engine writes through it): under the watch its
// protection lifted until WatchRun.
bool MakeRunWritable(uint32_t first, uint32_t pages);
// Under the watch: `pages` pages from `first` watched again in the first view only (after the
// engine wrote them itself there).
bool WatchRun(uint32_t first, uint32_t pages);

// The shadow copy under the watch: the contents of every tracked page at its last re-protection.
uint8_t* ShadowOf(uint32_t page);

bool MarkForeign(uint32_t address, uint32_t length);
// `view`: the view the write goes through.
void OnFirstWrite(uint32_t page, uint32_t address, const void* code, uint8_t view);
// Under the watch: the pages written since the last collection are logged as the main thread's
// first writes (to the newest log, or the pending lists), and watched again.
void CollectWritten();
void ReprotectDirty();
// Clean: the committed pages of the committed ranges, the window with its alias and the main
// stack around `esp`.
void TrackFixedRanges(uint32_t esp);
// The runtime's host-state blocks (memory::HostStateBlocks, read before the engine lock is taken:
// the memory lock is held while pages are written) become foreign bytes, as exclusions.
void ExcludeHostState(const std::vector<std::pair<uint32_t, uint32_t>>& blocks);
void UntrackAll();

// Chooses the scheme at arming (before the fixed ranges are tracked): the watch when the switch
// asks for it, the kernel has it and no other game thread runs. Logs once why an asked-for watch
// is not used.
void ChooseScheme();
// After the fixed ranges are tracked under the watch: the shadow copy of every tracked page.
void FillShadow();
// The scheme changes while armed: to protection as soon as another game thread starts, back to
// the watch on the main thread at the edge of a frame once none runs.
void EnterProtection();
void ReturnToWatch();
// Stops the watch at disarm (the pages are already untracked).
void CloseWatch();
void ResetPages();
void WriteReports(uint32_t frame);

// Installs the write-fault handler first in the fault chain, once.
bool InstallFaultHandler();

} // namespace rollback
