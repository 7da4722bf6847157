#pragma once

// The page-tracking half of the rollback engine: page states, the write-fault handler, foreign
// bytes and pages, and protection in coalesced runs, shared by the schemes that learn first
// writes (tracking_scheme.h). Everything here is guarded by the engine lock (Engine::lock), which
// the caller holds unless a function says otherwise.

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/kernel/memory.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/rollback/tracking_scheme.h"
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

    // Chosen at arming; kept until the next arming (it says which mechanism before that).
    std::unique_ptr<Scheme> scheme;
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
bool InWindow(uint32_t address);

// The views of a page: the window's pages have two, every other page the first alone. A page is
// made writable only in the view that was written, and re-protected only in the views made
// writable: one protection call per page (or run), not one per view.
inline constexpr uint8_t VIEW_FIRST = 1;
inline constexpr uint8_t VIEW_ALIAS = 2;
inline constexpr uint8_t VIEW_BOTH = VIEW_FIRST | VIEW_ALIAS;
// The view of a guest address.
uint8_t ViewOf(uint32_t address);
// The views of a tracked page that host protection leaves writable now.
uint8_t& WritableViews(uint32_t page);
// The views of a page that the write watch keeps (writable, their writes collected by scans):
// never re-protected at an edge.
uint8_t& WatchedViews(uint32_t page);

// Protects `pages` pages from `first` in both views (the alias range when `first` lies in the
// window); false (logged) when the host refused, e.g. past the host's limit of mappings.
bool ProtectRun(uint32_t first, uint32_t pages, bool read_only);
bool ProtectPage(uint32_t page, bool read_only);
// A run in one view (the alias only of window pages); the views' flags follow.
bool ProtectView(uint32_t first, uint32_t pages, uint8_t view, bool read_only);
// The page writable in `view` (nothing when it is already).
bool MakeWritable(uint32_t page, uint8_t view);

// Copies guest memory word by word as relaxed atomics: other threads' atomic stores (the kernel's
// clock words) may reach a page while it is writable.
void CopyFromGuest(uint8_t* to, const uint8_t* from, size_t bytes);
// Logs a page's first write (to the newest log, or the pending lists): its contents before the
// write come from the guest page itself, or from `before` when the scheme kept them.
void LogPage(uint32_t page, const uint8_t* before);
// Room in the newest log (or the pending lists) for `pages` more copies, grown once.
void ReserveLogCopies(size_t pages);
bool OnMainThread();

bool MarkForeign(uint32_t address, uint32_t length);
// `view`: the view the write goes through.
void OnFirstWrite(uint32_t page, uint32_t address, const void* code, uint8_t view);
// Re-protects the dirty list's Logged pages in runs, every writable view the watch does not
// keep; a page with no such view left becomes Clean and is passed to `cleaned`.
template <typename Cleaned>
void ReprotectDirty(Cleaned cleaned);
void ReprotectDirty();
// Clean: the committed pages of the committed ranges, the window with its alias and the main
// stack around `esp`; all read-only.
void TrackFixedRanges(uint32_t esp);
// The runtime's host-state blocks (memory::HostStateBlocks, read before the engine lock is taken:
// the memory lock is held while pages are written) become foreign bytes, as exclusions.
void ExcludeHostState(const std::vector<std::pair<uint32_t, uint32_t>>& blocks);
void UntrackAll();

// Chooses the scheme at arming (before the fixed ranges are tracked): the watch when the switch
// allows it and the kernel has it. Logs which and why.
void ChooseScheme();
// The scheme's mechanism changes while armed: to protection alone as soon as another game thread
// runs, back at the edge of a frame once none does.
void EnterProtection();
void ReturnToWatch();
void ResetPages();
void WriteReports(uint32_t frame);

// Installs the write-fault handler first in the fault chain, once.
bool InstallFaultHandler();

// Calls `apply(first, pages)` for each maximal run of pages whose state passes `keep`; a run
// never crosses into the window, so that a run in the window covers its alias alone.
template <typename Keep, typename Apply>
void ForEachRun(Keep keep, Apply apply) {
    uint32_t run_first = 0;
    uint32_t run_pages = 0;
    for (uint64_t page = 0; page < (uint64_t(1) << 32); page += PAGE) {
        const uint32_t at = static_cast<uint32_t>(page);
        const bool kept = keep(at);
        if (run_pages != 0 && (!kept || at == WINDOW)) {
            apply(run_first, run_pages);
            run_pages = 0;
        }
        if (kept && run_pages++ == 0) {
            run_first = at;
        }
    }
    if (run_pages != 0) {
        apply(run_first, run_pages);
    }
}

template <typename Cleaned>
void ReprotectDirty(Cleaned cleaned) {
    Engine& engine = State();
    std::sort(engine.dirty.begin(), engine.dirty.end());
    engine.dirty.erase(std::unique(engine.dirty.begin(), engine.dirty.end()), engine.dirty.end());
    std::vector<uint32_t> dirty;
    dirty.swap(engine.dirty);
    const auto protected_views = [](uint32_t page) {
        return uint8_t(WritableViews(page) & ~WatchedViews(page));
    };
    // Each view made writable is re-protected in runs of neighbouring pages; a page whose views
    // could not all be re-protected stays Logged, for the next re-protection to try again.
    for (const uint8_t view : {VIEW_FIRST, VIEW_ALIAS}) {
        uint32_t run_first = 0;
        uint32_t run_pages = 0;
        const auto flush = [&] {
            if (run_pages != 0) {
                ProtectView(run_first, run_pages, view, true);
                run_pages = 0;
            }
        };
        for (const uint32_t page : dirty) {
            if (StateOf(page) != PageState::Logged || !(protected_views(page) & view)) {
                continue;
            }
            if (run_pages != 0 && page == run_first + run_pages * PAGE && page != WINDOW) {
                ++run_pages;
                continue;
            }
            flush();
            run_first = page;
            run_pages = 1;
        }
        flush();
    }
    for (const uint32_t page : dirty) {
        if (StateOf(page) != PageState::Logged) {
            continue;
        }
        if (protected_views(page) == 0) {
            StateOf(page) = PageState::Clean;
            cleaned(page);
        } else {
            engine.dirty.push_back(page);
        }
    }
}

} // namespace rollback
