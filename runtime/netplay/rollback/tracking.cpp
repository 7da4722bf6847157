#include "runtime/netplay/rollback/tracking.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/memory/memory.h"
#include "host/signals/signals.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace rollback {
namespace {

PageState g_states[PAGE_COUNT];
uint8_t g_foreign_flags[PAGE_COUNT];
uint8_t g_main_written[PAGE_COUNT];
uint8_t g_restore_marks[PAGE_COUNT];
uint32_t g_host_write_stamps[PAGE_COUNT];
// Under protection: the views of each tracked page that are writable now.
uint8_t g_writable_views[PAGE_COUNT];

std::atomic<uint32_t> g_foreign_lines{0};
std::atomic<uint32_t> g_shared_lines{0};

std::vector<uint8_t>& CopiesTarget(std::vector<uint32_t>*& pages);

// The shadow copy: one reservation the size of the guest space, indexed like it, so that only the
// tracked pages take memory; reserved on first use, emptied when the watch stops.
constexpr uint64_t GUEST_SPACE = uint64_t(1) << 32;
uint8_t* g_shadow = nullptr;

bool InWindow(uint32_t page) {
    return page >= WINDOW && page - WINDOW < WINDOW_BYTES;
}

// Calls `apply(first, pages)` for each maximal run of pages whose state passes `keep`; a run
// never crosses into the window, so that a run in the window covers its alias alone.
template <typename Keep, typename Apply>
void ForEachRun(Keep keep, Apply apply) {
    uint32_t run_first = 0;
    uint32_t run_pages = 0;
    for (uint64_t page = 0; page < GUEST_SPACE; page += PAGE) {
        const uint32_t at = static_cast<uint32_t>(page);
        if (run_pages != 0 && (!keep(StateOf(at)) || at == WINDOW)) {
            apply(run_first, run_pages);
            run_pages = 0;
        }
        if (keep(StateOf(at)) && run_pages++ == 0) {
            run_first = at;
        }
    }
    if (run_pages != 0) {
        apply(run_first, run_pages);
    }
}

bool WatchRunViews(uint32_t first, uint32_t pages, bool alias) {
    Engine& engine = State();
    uint8_t* base = memory::GuestBase();
    const uint64_t bytes = uint64_t(pages) * PAGE;
    bool done = engine.watch->Protect(base + first, bytes);
    if (done && alias && InWindow(first)) {
        done = engine.watch->Protect(base + first + ALIAS_DELTA, bytes);
    }
    if (!done) {
        engine.protection_failed = true;
        LOG_FIRST_FEW(16, 3, "rollback: cannot watch %08X..%08X: %s", first,
                      static_cast<uint32_t>(first + bytes - 1), std::strerror(errno));
    }
    return done;
}

// Under the watch, registers [first, end) (and the alias of the window) unless it is already.
bool EnsureWatched(uint32_t first, uint64_t end) {
    Engine& engine = State();
    for (const Engine::WatchedRange& range : engine.watched) {
        if (first >= range.first && end <= range.end) {
            return true;
        }
    }
    uint8_t* base = memory::GuestBase();
    if (!engine.watch->Register(base + first, end - first)) {
        LOG_FIRST_FEW(4, 3, "rollback: cannot register %08X..%08X with the write watch: %s", first,
                      static_cast<uint32_t>(end - 1), std::strerror(errno));
        return false;
    }
    engine.watched.push_back({first, end});
    return true;
}

// Scan runs closer than this are joined: walking a short hole costs less than another call.
constexpr uint64_t SCAN_GAP = 64 * PAGE;

// The watched range holding `at`, or -1.
int WatchedIndex(uint64_t at) {
    const auto& watched = State().watched;
    for (size_t i = 0; i < watched.size(); ++i) {
        if (at >= watched[i].first && at < watched[i].end) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Adds the page at raw address `at` (one view) to the scan runs, joining neighbours of the same
// watched range (a scan may not cross into memory the watch does not know).
void AddScanPage(uint64_t at) {
    auto& runs = State().scan_runs;
    const int range = WatchedIndex(at);
    const auto joinable = [range](uint64_t a, uint64_t b) {
        return b - a <= SCAN_GAP && WatchedIndex(a) == range && WatchedIndex(b) == range;
    };
    auto next = std::upper_bound(
        runs.begin(), runs.end(), at,
        [](uint64_t value, const Engine::ScanRun& run) { return value < run.first; });
    if (next != runs.begin() && std::prev(next)->end > at) {
        return; // already inside a run
    }
    const bool join_before = next != runs.begin() && joinable(std::prev(next)->end, at);
    const bool join_after = next != runs.end() && joinable(at + PAGE, next->first);
    if (join_before && join_after) {
        std::prev(next)->end = next->end;
        runs.erase(next);
    } else if (join_before) {
        std::prev(next)->end = at + PAGE;
    } else if (join_after) {
        next->first = at;
    } else {
        runs.insert(next, {at, at + PAGE});
    }
}

// A tracked page joins the scan in each of its views.
void AddScan(uint32_t page) {
    AddScanPage(page);
    if (InWindow(page)) {
        AddScanPage(uint64_t(page) + ALIAS_DELTA);
    }
}

// The scan runs from the tracked pages, after the tracking at arming or a change of scheme.
void BuildScanRuns() {
    Engine& engine = State();
    engine.scan_runs.clear();
    std::vector<Engine::ScanRun> alias;
    ForEachRun([](PageState state) { return state != PageState::Untracked; },
               [&](uint32_t first, uint32_t pages) {
                   const uint64_t end = uint64_t(first) + uint64_t(pages) * PAGE;
                   auto& runs = engine.scan_runs;
                   if (!runs.empty() && first - runs.back().end <= SCAN_GAP &&
                       WatchedIndex(runs.back().first) == WatchedIndex(first)) {
                       runs.back().end = end;
                   } else {
                       runs.push_back({first, end});
                   }
                   if (InWindow(first)) {
                       alias.push_back({first + uint64_t(ALIAS_DELTA), end + ALIAS_DELTA});
                   }
               });
    // The alias lies above every other tracked page.
    engine.scan_runs.insert(engine.scan_runs.end(), alias.begin(), alias.end());
}

bool RegisterFixedRanges() {
    for (const CommittedRange& range : COMMITTED_RANGES) {
        if (!EnsureWatched(range.first, range.end)) {
            return false;
        }
    }
    return EnsureWatched(WINDOW, uint64_t(WINDOW) + WINDOW_BYTES) &&
           EnsureWatched(ALIAS, uint64_t(ALIAS) + WINDOW_BYTES);
}

void UnregisterAll() {
    Engine& engine = State();
    uint8_t* base = memory::GuestBase();
    for (const Engine::WatchedRange& range : engine.watched) {
        engine.watch->Unwatch(base + range.first, range.end - range.first);
    }
    engine.watched.clear();
    engine.scan_runs.clear();
}

bool ShadowReady() {
    if (g_shadow == nullptr) {
        g_shadow = host::write_watch::ReserveShadow(GUEST_SPACE);
    }
    return g_shadow != nullptr;
}

// Copies guest memory word by word as relaxed atomics: other threads' atomic stores (the kernel's
// clock words) may reach a page while it is writable, ordered before the copy only by a
// protection change or the watch's scan.
void CopyFromGuest(uint8_t* to, const uint8_t* from, size_t bytes) {
    const auto* words = reinterpret_cast<const uint64_t*>(from);
    for (size_t i = 0; i < bytes / 8; ++i) {
        const uint64_t word = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(words[i]))
                                  .load(std::memory_order_relaxed);
        std::memcpy(to + i * 8, &word, 8);
    }
}

// Logs a page's first write: its contents before the write come from the guest page itself, or
// under the watch from the shadow (which only the engine writes, under its lock).
void LogPage(uint32_t page, bool from_shadow) {
    Engine& engine = State();
    std::vector<uint32_t>* pages = nullptr;
    std::vector<uint8_t>& copies = CopiesTarget(pages);
    pages->push_back(page);
    if (from_shadow) {
        const uint8_t* before = ShadowOf(page);
        copies.insert(copies.end(), before, before + PAGE);
    } else {
        const size_t at = copies.size();
        copies.resize(at + PAGE);
        CopyFromGuest(copies.data() + at, memory::GuestBase() + page, PAGE);
    }
    engine.stats.bytes_logged += PAGE;
    StateOf(page) = PageState::Logged;
    engine.dirty.push_back(page);
}

// Scans the watched ranges and logs each written Clean page with its shadow copy; Logged pages
// were copied already in this period, Foreign ones never are.
void CollectInto() {
    Engine& engine = State();
    uint8_t* base = memory::GuestBase();
    engine.runs.clear();
    for (const Engine::ScanRun& scan : engine.scan_runs) {
        if (!engine.watch->Collect(base + scan.first, scan.end - scan.first, engine.runs)) {
            LOG_FIRST_FEW(16, 3, "rollback: the write watch's scan of %08X..%08X failed: %s",
                          static_cast<uint32_t>(scan.first), static_cast<uint32_t>(scan.end - 1),
                          std::strerror(errno));
        }
    }
    // One growth of the copies for the whole collection, not one per doubling.
    size_t written = 0;
    for (const host::write_watch::PageRun& run : engine.runs) {
        written += (run.end - run.begin) / PAGE;
    }
    std::vector<uint32_t>* pages = nullptr;
    std::vector<uint8_t>& copies = CopiesTarget(pages);
    copies.reserve(copies.size() + written * PAGE);
    for (const host::write_watch::PageRun& run : engine.runs) {
        for (uintptr_t at = run.begin; at < run.end; at += PAGE) {
            const uint32_t page = Lower(static_cast<uint32_t>(at - uintptr_t(base)));
            if (StateOf(page) != PageState::Clean) {
                continue;
            }
            ++engine.stats.faults;
            MainWritten(page) = 1;
            LogPage(page, true);
        }
    }
}

uint64_t CurrentThread() {
    thread_local uint64_t id = host::signals::ThreadId();
    return id;
}

bool OnMainThread() {
    return CurrentThread() == State().main_thread;
}

void AddReport(std::vector<Report>& reports, uint32_t address, const void* code) {
    if (reports.size() < MAX_REPORTS) {
        reports.push_back({address, static_cast<uint32_t>(CurrentThread()), code});
    }
}

std::vector<uint8_t>& CopiesTarget(std::vector<uint32_t>*& pages) {
    Engine& engine = State();
    if (engine.logs.empty()) {
        pages = &engine.pending_pages;
        return engine.pending_copies;
    }
    pages = &engine.logs.back().pages;
    return engine.logs.back().copies;
}

bool OnWriteFault(const host::signals::Fault& fault) {
    uint8_t* base = memory::GuestBase();
    if (fault.signal != SIGSEGV || !fault.write || base == nullptr ||
        fault.address < uintptr_t(base) || fault.address - uintptr_t(base) >= (uint64_t(1) << 32)) {
        return false;
    }
    const uint32_t raw = static_cast<uint32_t>(fault.address - uintptr_t(base));
    const uint32_t address = Lower(raw);
    const uint32_t page = address & ~(PAGE - 1);
    const uint8_t view = ViewOf(raw);
    Engine& engine = State();
    std::lock_guard hold(engine.lock);
    const PageState state = StateOf(page);
    if (state == PageState::Untracked) {
        // Another thread may have unprotected it meanwhile.
        const uint32_t protect = memory::QueryProtection(page);
        return protect == memory::PAGE_READWRITE || protect == memory::PAGE_EXECUTE_READWRITE;
    }
    const void* code = reinterpret_cast<const void*>(fault.pc);
    if (state != PageState::Foreign && !OnMainThread() &&
        (address < WINDOW || ForeignFlag(page) || MainWritten(page))) {
        if (MarkForeign(address & ~3u, 8)) {
            AddReport(engine.shared_reports, address, code);
        }
    }
    if (engine.scheme == Scheme::Watch) {
        // Nothing is read-only under the watch; a page left so by a change of scheme is opened.
        host::memory::Protect(base + page, PAGE, host::memory::Access::ReadWrite);
        if (InWindow(page)) {
            host::memory::Protect(base + page + ALIAS_DELTA, PAGE, host::memory::Access::ReadWrite);
        }
    } else if (StateOf(page) == PageState::Clean) {
        OnFirstWrite(page, address, code, view);
    } else {
        MakeWritable(page, view);
    }
    return true;
}

} // namespace

bool InCommittedRange(uint32_t address) {
    for (const CommittedRange& range : COMMITTED_RANGES) {
        if (address >= range.first && address < range.end) {
            return true;
        }
    }
    return false;
}

Engine& State() {
    static Engine engine;
    return engine;
}

PageState& StateOf(uint32_t page) {
    return g_states[page >> 12];
}

uint8_t& ForeignFlag(uint32_t page) {
    return g_foreign_flags[page >> 12];
}

uint8_t& MainWritten(uint32_t page) {
    return g_main_written[page >> 12];
}

uint8_t& RestoreMark(uint32_t page) {
    return g_restore_marks[page >> 12];
}

uint32_t& HostWriteStamp(uint32_t page) {
    return g_host_write_stamps[page >> 12];
}

uint32_t Lower(uint32_t address) {
    return address >= ALIAS && address - ALIAS < WINDOW_BYTES ? address - ALIAS_DELTA : address;
}

bool ProtectRun(uint32_t first, uint32_t pages, bool read_only) {
    if (State().scheme == Scheme::Watch) {
        return !read_only || WatchRunViews(first, pages, true);
    }
    uint8_t* base = memory::GuestBase();
    const uint64_t bytes = uint64_t(pages) * PAGE;
    const auto access = read_only ? host::memory::Access::Read : host::memory::Access::ReadWrite;
    bool done = host::memory::Protect(base + first, bytes, access);
    if (done && first >= WINDOW && first - WINDOW < WINDOW_BYTES) {
        done = host::memory::Protect(base + first + ALIAS_DELTA, bytes, access);
    }
    if (done) {
        std::memset(&g_writable_views[first >> 12], read_only ? 0 : VIEW_BOTH, pages);
    } else {
        State().protection_failed = true;
        LOG_FIRST_FEW(16, 3, "rollback: cannot make %08X..%08X %s: %s (vm.max_map_count too low?)",
                      first, static_cast<uint32_t>(first + bytes - 1),
                      read_only ? "read-only" : "writable", host::memory::LastError());
    }
    return done;
}

bool ProtectPage(uint32_t page, bool read_only) {
    return ProtectRun(page, 1, read_only);
}

uint8_t ViewOf(uint32_t address) {
    return address >= ALIAS && address - ALIAS < WINDOW_BYTES ? VIEW_ALIAS : VIEW_FIRST;
}

// Protects a run in one view (the alias only of window pages); the views' flags follow.
bool ProtectView(uint32_t first, uint32_t pages, uint8_t view, bool read_only) {
    const uint32_t at = view == VIEW_ALIAS ? first + ALIAS_DELTA : first;
    const uint64_t bytes = uint64_t(pages) * PAGE;
    const auto access = read_only ? host::memory::Access::Read : host::memory::Access::ReadWrite;
    if (!host::memory::Protect(memory::GuestBase() + at, bytes, access)) {
        State().protection_failed = true;
        LOG_FIRST_FEW(16, 3, "rollback: cannot make %08X..%08X %s: %s (vm.max_map_count too low?)",
                      at, static_cast<uint32_t>(at + bytes - 1),
                      read_only ? "read-only" : "writable", host::memory::LastError());
        return false;
    }
    for (uint32_t i = 0; i < pages; ++i) {
        uint8_t& views = g_writable_views[(first >> 12) + i];
        views = read_only ? views & ~view : views | view;
    }
    return true;
}

bool MakeWritable(uint32_t page, uint8_t view) {
    if (State().scheme == Scheme::Watch || (g_writable_views[page >> 12] & view) == view) {
        return true;
    }
    return ProtectView(page, 1, view, false);
}

bool MakeRunWritable(uint32_t first, uint32_t pages) {
    if (State().scheme == Scheme::Watch) {
        // The copies then cost no fault; WatchRun protects the run again.
        return State().watch->Release(memory::GuestBase() + first, uint64_t(pages) * PAGE);
    }
    return ProtectView(first, pages, VIEW_FIRST, false);
}

bool WatchRun(uint32_t first, uint32_t pages) {
    return WatchRunViews(first, pages, false);
}

uint8_t* ShadowOf(uint32_t page) {
    return g_shadow + page;
}

bool MarkForeign(uint32_t address, uint32_t length) {
    bool newly = false;
    const uint64_t end = uint64_t(address) + length;
    for (uint64_t at = address; at < end;) {
        const uint32_t page = static_cast<uint32_t>(at) & ~(PAGE - 1);
        const uint64_t page_end = std::min<uint64_t>(end, uint64_t(page) + PAGE);
        if (StateOf(page) != PageState::Untracked) {
            std::bitset<PAGE>& bytes = State().foreign_bytes[page];
            for (uint64_t byte = at - page; byte < page_end - page; ++byte) {
                newly = newly || !bytes.test(byte);
                bytes.set(byte);
            }
            if (!ForeignFlag(page)) {
                ForeignFlag(page) = 1;
                State().foreign_page_list.push_back(page);
                if (StateOf(page) == PageState::Foreign) {
                    StateOf(page) = PageState::Clean;
                    ProtectPage(page, true);
                    if (State().scheme == Scheme::Watch) {
                        CopyFromGuest(ShadowOf(page), memory::GuestBase() + page, PAGE);
                    }
                }
            }
        }
        at = page_end;
    }
    return newly;
}

void OnFirstWrite(uint32_t page, uint32_t address, const void* code, uint8_t view) {
    Engine& engine = State();
    ++engine.stats.faults;
    if (OnMainThread()) {
        MainWritten(page) = 1;
    } else if (!ForeignFlag(page)) {
        StateOf(page) = PageState::Foreign;
        ++engine.stats.foreign_pages;
        AddReport(engine.foreign_reports, address != 0 ? address : page, code);
        MakeWritable(page, view);
        return;
    }
    // Under the watch the page may have been written already in this period, unseen: its contents
    // at the last re-protection are the shadow's.
    LogPage(page, engine.scheme == Scheme::Watch);
    MakeWritable(page, view);
}

void CollectWritten() {
    if (State().scheme == Scheme::Watch) {
        CollectInto();
    }
}

void ReprotectDirty() {
    Engine& engine = State();
    if (engine.scheme == Scheme::Watch) {
        // The collection watched the written pages again; the shadow follows them.
        for (const uint32_t page : engine.dirty) {
            if (StateOf(page) == PageState::Logged) {
                StateOf(page) = PageState::Clean;
                CopyFromGuest(ShadowOf(page), memory::GuestBase() + page, PAGE);
            }
        }
        engine.dirty.clear();
        return;
    }
    std::sort(engine.dirty.begin(), engine.dirty.end());
    engine.dirty.erase(std::unique(engine.dirty.begin(), engine.dirty.end()), engine.dirty.end());
    std::vector<uint32_t> dirty;
    dirty.swap(engine.dirty);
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
            if (StateOf(page) != PageState::Logged || !(g_writable_views[page >> 12] & view)) {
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
        if (g_writable_views[page >> 12] == 0) {
            StateOf(page) = PageState::Clean;
        } else {
            engine.dirty.push_back(page);
        }
    }
}

void TrackFixedRanges(uint32_t esp) {
    Engine& engine = State();
    const auto track_committed = [&](uint32_t first, uint64_t end) {
        uint32_t run_first = 0;
        uint32_t run_pages = 0;
        for (uint64_t page = first; page < end; page += PAGE) {
            const bool committed = memory::IsCommitted(static_cast<uint32_t>(page));
            if (committed) {
                if (StateOf(static_cast<uint32_t>(page)) == PageState::Untracked) {
                    StateOf(static_cast<uint32_t>(page)) = PageState::Clean;
                    ++engine.stats.pages_tracked;
                }
                if (run_pages++ == 0) {
                    run_first = static_cast<uint32_t>(page);
                }
            }
            if ((!committed || page + PAGE >= end) && run_pages != 0) {
                ProtectRun(run_first, run_pages, true);
                run_pages = 0;
            }
        }
    };
    for (const CommittedRange& range : COMMITTED_RANGES) {
        track_committed(range.first, range.end);
    }
    for (uint32_t page = WINDOW; page < WINDOW + WINDOW_BYTES; page += PAGE) {
        StateOf(page) = PageState::Clean;
    }
    engine.stats.pages_tracked += WINDOW_BYTES / PAGE;
    ProtectRun(WINDOW, WINDOW_BYTES / PAGE, true);

    uint32_t low = esp & ~(PAGE - 1);
    uint32_t high = low;
    while (low > 0x1000 && memory::IsCommitted(low - PAGE)) {
        low -= PAGE;
    }
    while (high < 0xFFFFE000 && memory::IsCommitted(high + PAGE)) {
        high += PAGE;
    }
    if (memory::IsCommitted(esp)) {
        if (engine.scheme == Scheme::Watch && !EnsureWatched(low, uint64_t(high) + PAGE)) {
            engine.protection_failed = true;
        }
        track_committed(low, high + PAGE);
    }
    logMessage(1, "rollback: main stack %08X..%08X", low, high + PAGE);
}

void ExcludeHostState(const std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
    for (const auto& [address, size] : blocks) {
        MarkForeign(address, size);
    }
}

void UntrackAll() {
    if (State().scheme == Scheme::Protection) {
        ForEachRun([](PageState state) { return state != PageState::Untracked; },
                   [](uint32_t first, uint32_t pages) { ProtectRun(first, pages, false); });
    }
    std::memset(g_states, 0, sizeof(g_states));
}

void ChooseScheme() {
    Engine& engine = State();
    engine.scheme = Scheme::Protection;
    engine.watch_allowed = false;
    engine.guest_code_elsewhere = false;
    // The watch wherever the kernel has it: a first write costs a third of a protection fault;
    // BRUX_ROLLBACK_TRACKING=mprotect keeps protection.
    const char* asked = launcherValue("ROLLBACK_TRACKING");
    if (asked != nullptr && std::strcmp(asked, "mprotect") == 0) {
        LOG_FIRST_FEW(1, 4, "rollback: BRUX_ROLLBACK_TRACKING asks for mprotect");
        return;
    }
    if (asked != nullptr && *asked != '\0' && std::strcmp(asked, "userfaultfd") != 0) {
        LOG_FIRST_FEW(1, 2,
                      "rollback: BRUX_ROLLBACK_TRACKING=%s is neither userfaultfd nor mprotect; "
                      "userfaultfd where the kernel has it",
                      asked);
    }
    if (!engine.watch) {
        engine.watch = std::make_unique<host::write_watch::WriteWatch>();
    }
    std::string why;
    if (!engine.watch->Open(&why)) {
        LOG_FIRST_FEW(1, 4, "rollback: page tracking by mprotect: %s", why.c_str());
        return;
    }
    if (!ShadowReady()) {
        LOG_FIRST_FEW(1, 4, "rollback: page tracking by mprotect: no room for the shadow copy");
        return;
    }
    engine.watch_allowed = true;
    const uint32_t running = kernel::RunningGuestThreads();
    engine.other_threads = running - (engine.main_is_game && running != 0 ? 1 : 0);
    if (engine.other_threads != 0) {
        return;
    }
    engine.scheme = Scheme::Watch;
    // The shadow's fill maps the first view; the alias is mapped here (advice: a failure only
    // makes scans slower).
    host::write_watch::WriteWatch::Populate(memory::GuestBase() + ALIAS, WINDOW_BYTES);
    if (!RegisterFixedRanges()) {
        UnregisterAll();
        engine.scheme = Scheme::Protection;
        engine.watch_allowed = false;
        return;
    }
    LOG_FIRST_FEW(1, 4, "rollback: page tracking by userfaultfd");
}

void FillShadow() {
    BuildScanRuns();
    ForEachRun([](PageState state) { return state != PageState::Untracked; },
               [](uint32_t first, uint32_t pages) {
                   CopyFromGuest(ShadowOf(first), memory::GuestBase() + first,
                                 size_t(pages) * PAGE);
               });
}

void EnterProtection() {
    Engine& engine = State();
    if (engine.scheme != Scheme::Watch) {
        return;
    }
    // Clean pages read-only before the scan, so that a write after it faults and is not missed;
    // the written pages it finds are logged and made writable like first writes.
    engine.scheme = Scheme::Protection;
    ForEachRun([](PageState state) { return state == PageState::Clean; },
               [](uint32_t first, uint32_t pages) { ProtectRun(first, pages, true); });
    // Logged and foreign pages stay writable in both views, as the watch left them.
    ForEachRun(
        [](PageState state) { return state == PageState::Logged || state == PageState::Foreign; },
        [](uint32_t first, uint32_t pages) {
            std::memset(&g_writable_views[first >> 12], VIEW_BOTH, pages);
        });
    const size_t logged = engine.dirty.size();
    CollectInto();
    for (size_t i = logged; i < engine.dirty.size(); ++i) {
        ProtectPage(engine.dirty[i], false);
    }
    UnregisterAll();
    LOG_FIRST_FEW(8, 4, "rollback: page tracking by mprotect while another game thread runs");
}

void ReturnToWatch() {
    Engine& engine = State();
    if (engine.scheme != Scheme::Protection || !engine.watch_allowed || engine.other_threads != 0 ||
        engine.guest_code_elsewhere) {
        return;
    }
    ReprotectDirty();
    engine.scheme = Scheme::Watch;
    if (!RegisterFixedRanges()) {
        UnregisterAll();
        engine.scheme = Scheme::Protection;
        engine.watch_allowed = false;
        return;
    }
    // Watched and copied while still read-only, so that no write falls between the two; then
    // every tracked page writable for the watch (a foreign one may be read-only in one view).
    // Foreign pages are never logged.
    ForEachRun([](PageState state) { return state == PageState::Clean; },
               [](uint32_t first, uint32_t pages) {
                   WatchRunViews(first, pages, true);
                   CopyFromGuest(ShadowOf(first), memory::GuestBase() + first,
                                 size_t(pages) * PAGE);
               });
    uint8_t* base = memory::GuestBase();
    ForEachRun([](PageState state) { return state != PageState::Untracked; },
               [base](uint32_t first, uint32_t pages) {
                   const uint64_t bytes = uint64_t(pages) * PAGE;
                   host::memory::Protect(base + first, bytes, host::memory::Access::ReadWrite);
                   if (InWindow(first)) {
                       host::memory::Protect(base + first + ALIAS_DELTA, bytes,
                                             host::memory::Access::ReadWrite);
                   }
               });
    BuildScanRuns();
    LOG_FIRST_FEW(8, 4, "rollback: page tracking by userfaultfd again");
}

void CloseWatch() {
    Engine& engine = State();
    if (!engine.watched.empty()) {
        UnregisterAll();
    }
    if (g_shadow != nullptr) {
        host::write_watch::DiscardShadow(g_shadow, GUEST_SPACE);
    }
    engine.scheme = Scheme::Protection;
    engine.watch.reset();
}

void ResetPages() {
    Engine& engine = State();
    std::memset(g_states, 0, sizeof(g_states));
    std::memset(g_foreign_flags, 0, sizeof(g_foreign_flags));
    std::memset(g_main_written, 0, sizeof(g_main_written));
    std::memset(g_writable_views, 0, sizeof(g_writable_views));
    engine.foreign_bytes.clear();
    engine.foreign_page_list.clear();
    engine.foreign_reports.clear();
    engine.shared_reports.clear();
}

void WriteReports(uint32_t frame) {
    Engine& engine = State();
    char symbol[256];
    for (const auto& report : engine.foreign_reports) {
        if (!firstFew(g_foreign_lines, MAX_REPORT_LINES)) {
            break;
        }
        if (report.code) {
            diag::SymbolizeLocked(report.code, symbol, sizeof(symbol));
        } else {
            std::snprintf(symbol, sizeof(symbol), "the runtime (a file read)");
        }
        logMessage(1, "rollback: page %08X is foreign from frame %u: %08X written by t%04x in %s",
                   report.address & ~(PAGE - 1), frame, report.address, report.thread & 0xFFFF,
                   symbol);
    }
    for (const auto& report : engine.shared_reports) {
        if (!firstFew(g_shared_lines, MAX_REPORT_LINES)) {
            break;
        }
        if (report.code) {
            diag::SymbolizeLocked(report.code, symbol, sizeof(symbol));
        } else {
            std::snprintf(symbol, sizeof(symbol), "?");
        }
        logMessage(1,
                   "rollback: %08X belongs to another thread too from frame %u: written by t%04x "
                   "in %s",
                   report.address, frame, report.thread & 0xFFFF, symbol);
    }
    engine.foreign_reports.clear();
    engine.shared_reports.clear();
}

bool InstallFaultHandler() {
    static const bool installed =
        diag::AddFaultHandler(&OnWriteFault, host::signals::Position::First);
    return installed;
}

namespace {

void HostWriteLocked(uint32_t address, uint32_t length);

} // namespace

void OnHostWrite(uint32_t address, uint32_t length) {
    Engine& engine = State();
    if (length == 0 || !engine.armed) {
        return;
    }
    std::lock_guard hold(engine.lock);
    HostWriteLocked(address, length);
}

void OnRuntimeWrite(uint32_t address, uint32_t length) {
    Engine& engine = State();
    // The main thread's writes are seen by either scheme; under mprotect another thread's write
    // faults and is handled there.
    if (length == 0 || !engine.armed || OnMainThread()) {
        return;
    }
    std::lock_guard hold(engine.lock);
    if (engine.armed && engine.scheme == Scheme::Watch) {
        HostWriteLocked(address, length);
    }
}

void OnGuestCall() {
    Engine& engine = State();
    if (!engine.armed || engine.guest_code_elsewhere.load(std::memory_order_relaxed) ||
        OnMainThread()) {
        return;
    }
    std::lock_guard hold(engine.lock);
    engine.guest_code_elsewhere = true;
    if (engine.armed && engine.scheme == Scheme::Watch) {
        EnterProtection();
        LOG_FIRST_FEW(8, 4, "rollback: page tracking by mprotect: another thread runs guest code");
    }
}

namespace {

void HostWriteLocked(uint32_t address, uint32_t length) {
    Engine& engine = State();
    const uint8_t view = ViewOf(address);
    address = Lower(address);
    if (!OnMainThread()) {
        MarkForeign(address, length);
    }
    const uint64_t end = uint64_t(address) + length;
    for (uint64_t page = address & ~(PAGE - 1); page < end; page += PAGE) {
        const uint32_t at = static_cast<uint32_t>(page);
        if (StateOf(at) == PageState::Logged) {
            MakeWritable(at, view);
        } else if (StateOf(at) == PageState::Clean) {
            OnFirstWrite(at, 0, nullptr, view);
        }
        HostWriteStamp(at) = engine.close_counter;
    }
}

} // namespace

void OnCommit(uint32_t address, uint32_t size, bool committed) {
    Engine& engine = State();
    if (!engine.armed) {
        return;
    }
    std::lock_guard hold(engine.lock);
    const uint64_t end = uint64_t(address) + size;
    for (uint64_t page = address & ~(PAGE - 1); page < end; page += PAGE) {
        const uint32_t at = static_cast<uint32_t>(page);
        if (!InCommittedRange(at)) {
            continue; // the window and its alias are tracked whole
        }
        PageState& state = StateOf(at);
        if (!committed) {
            state = PageState::Untracked;
        } else if (state == PageState::Untracked) {
            state = PageState::Clean;
            ++engine.stats.pages_tracked;
            if (engine.scheme == Scheme::Watch) {
                AddScan(at);
                WatchRun(at, 1);
                CopyFromGuest(ShadowOf(at), memory::GuestBase() + at, PAGE);
            } else {
                ProtectPage(at, true);
            }
        } else if (state == PageState::Clean && engine.scheme == Scheme::Protection) {
            ProtectPage(at, true); // a watched page keeps its watch through a commit
        }
    }
}

} // namespace rollback
