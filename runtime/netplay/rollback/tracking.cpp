/*
 * Finds which guest pages are written by keeping tracked pages read-only and catching the write
 * fault, and saves a page's earlier contents before the write goes through. A Clean page becomes
 * Logged in OnFirstWrite and Clean again in ReprotectDirty; one first written by another thread
 * can become Foreign instead, writable and without a copy. Runtime code that writes guest memory
 * itself announces it through hooks that test the armed flag without the lock and again under it.
 * The Engine and the per-page arrays are the shared state, guarded by the engine lock.
 */
#include "runtime/netplay/rollback/tracking.h"

#include <algorithm>
#include <atomic>
#include <bit>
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

// One entry per 4096-byte page of the 4 GB guest space, indexed by address >> 12: page 80001000 is
// entry 80001 (hex). An alias address must go through Lower first, or it would reach an entry of
// its own instead of the window page's.
PageState g_states[PAGE_COUNT];
uint8_t g_foreign_flags[PAGE_COUNT];
uint8_t g_main_written[PAGE_COUNT];
uint8_t g_restore_marks[PAGE_COUNT];
uint32_t g_host_write_stamps[PAGE_COUNT];
uint8_t g_writable_views[PAGE_COUNT];
uint8_t g_watched_views[PAGE_COUNT];

// Lines written so far, counted against MAX_REPORT_LINES. ResetPages leaves both counters alone,
// so the limit holds over all armings of a process.
std::atomic<uint32_t> g_foreign_lines{0};
std::atomic<uint32_t> g_shared_lines{0};

// The id is asked of the host once per thread, since each fault and hook compares it.
uint64_t CurrentThread() {
    thread_local uint64_t id = host::signals::ThreadId();
    return id;
}

// Must run on the writing thread, whose id it records. Once MAX_REPORTS are waiting, further ones
// are dropped until WriteReports empties the list.
void AddReport(std::vector<Report>& reports, uint32_t address, const void* code) {
    if (reports.size() < MAX_REPORTS) {
        reports.push_back({address, static_cast<uint32_t>(CurrentThread()), code});
    }
}

// Where first writes go: the newest log, or the pending lists when no log exists.
std::vector<uint8_t>& CopiesTarget(std::vector<uint32_t>*& pages) {
    Engine& engine = State();
    if (engine.logs.empty()) {
        pages = &engine.pending_pages;
        return engine.pending_copies;
    }
    pages = &engine.logs.back().pages;
    return engine.logs.back().copies;
}

// A write by the main thread to a Logged page, made writable in `view`: the scheme may keep it.
void WrittenByMain(uint32_t page, uint8_t view) {
    if (StateOf(page) == PageState::Logged && OnMainThread()) {
        State().scheme->Written(page, view);
    }
}

// Returns true to have the write tried again, false to leave the fault to the next handler. It
// runs on the thread that wrote, so OnMainThread names the writer. It takes the engine lock, which
// is not recursive: code holding that lock must not itself write to a page that is still
// read-only.
bool OnWriteFault(const host::signals::Fault& fault) {
    uint8_t* base = memory::GuestBase();
    if (fault.signal != SIGSEGV || !fault.write || base == nullptr ||
        fault.address < uintptr_t(base) || fault.address - uintptr_t(base) >= (uint64_t(1) << 32)) {
        return false;
    }
    const uint32_t raw = static_cast<uint32_t>(fault.address - uintptr_t(base));
    // Both views share one state. A write at F0001234 becomes address 80001234 on page 80001000,
    // with VIEW_ALIAS remembered so that the alias is what gets unprotected.
    const uint32_t address = Lower(raw);
    const uint32_t page = address & ~(PAGE - 1);
    const uint8_t view = ViewOf(raw);
    Engine& engine = State();
    std::lock_guard hold(engine.lock);
    const PageState state = StateOf(page);
    if (state == PageState::Untracked) {
        // Another thread may have unprotected it meanwhile.
        const uint32_t protect = memory::QueryProtection(page);
        // If the page is writable by now, the retry succeeds; otherwise the fault is not one of
        // tracking's and is passed on.
        return protect == memory::PAGE_READWRITE || protect == memory::PAGE_EXECUTE_READWRITE;
    }
    const void* code = reinterpret_cast<const void*>(fault.pc);
    // Here the other thread takes bytes, not the whole page, so the main thread's data beside them
    // stays tracked. Marking sets the foreign flag, which makes OnFirstWrite below log the page
    // rather than turn it Foreign.
    if (state != PageState::Foreign && !OnMainThread() &&
        (address < WINDOW || ForeignFlag(page) || MainWritten(page))) {
        // The fault gives an address but no width, so eight bytes from the aligned word are
        // marked: a write at 1006 marks 1004 to 100B. Only newly marked bytes give a report.
        if (MarkForeign(address & ~3u, 8)) {
            AddReport(engine.shared_reports, address, code);
        }
    }
    if (StateOf(page) == PageState::Clean) {
        OnFirstWrite(page, address, code, view);
    } else {
        // Already Logged or Foreign, so no new copy is needed. A window page logged through its
        // first view comes here when the alias is written.
        MakeWritable(page, view);
        WrittenByMain(page, view);
    }
    return true;
}

// Call with the lock held and before the bytes are written, because LogPage may read the old
// contents from the guest page itself.
void HostWriteLocked(uint32_t address, uint32_t length) {
    Engine& engine = State();
    const uint8_t view = ViewOf(address);
    address = Lower(address);
    if (!OnMainThread()) {
        MarkForeign(address, length);
    }
    // In 64 bits, so that a range reaching the top of guest memory does not wrap to zero and end
    // the loop at once.
    const uint64_t end = uint64_t(address) + length;
    for (uint64_t page = address & ~(PAGE - 1); page < end; page += PAGE) {
        const uint32_t at = static_cast<uint32_t>(page);
        if (StateOf(at) == PageState::Logged) {
            MakeWritable(at, view);
            WrittenByMain(at, view);
        } else if (StateOf(at) == PageState::Clean) {
            // No instruction is known here: address 0 makes a report name the page's start, and
            // the null code is worded as a file read by WriteReports.
            OnFirstWrite(at, 0, nullptr, view);
        }
        HostWriteStamp(at) = engine.close_counter;
    }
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

uint8_t& WritableViews(uint32_t page) {
    return g_writable_views[page >> 12];
}

uint8_t& WatchedViews(uint32_t page) {
    return g_watched_views[page >> 12];
}

// F0001000 becomes 80001000. The window is 64 MB, so F4000000 is already past the alias and is
// returned unchanged.
uint32_t Lower(uint32_t address) {
    return address >= ALIAS && address - ALIAS < WINDOW_BYTES ? address - ALIAS_DELTA : address;
}

bool InWindow(uint32_t address) {
    return address >= WINDOW && address - WINDOW < WINDOW_BYTES;
}

// Ask this before Lower, which loses the answer.
uint8_t ViewOf(uint32_t address) {
    return address >= ALIAS && address - ALIAS < WINDOW_BYTES ? VIEW_ALIAS : VIEW_FIRST;
}

// The first page is given by its first-view address even for VIEW_ALIAS. The view flags change
// only after the host accepted the call, so after a refused re-protection ReprotectDirty still
// sees the view as writable and tries again.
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

// Only the first page decides whether the alias is covered, so a run must not cross into the
// window from below. When the first view is refused, the alias is not attempted.
bool ProtectRun(uint32_t first, uint32_t pages, bool read_only) {
    return ProtectView(first, pages, VIEW_FIRST, read_only) &&
           (!InWindow(first) || ProtectView(first, pages, VIEW_ALIAS, read_only));
}

bool ProtectPage(uint32_t page, bool read_only) {
    return ProtectRun(page, 1, read_only);
}

bool MakeWritable(uint32_t page, uint8_t view) {
    if ((g_writable_views[page >> 12] & view) == view) {
        return true;
    }
    return ProtectView(page, 1, view, false);
}

// The source must be aligned to 8 bytes, and a remainder below 8 bytes is not copied. Each word is
// read whole, but the words together are no snapshot if another thread writes meanwhile.
void CopyFromGuest(uint8_t* to, const uint8_t* from, size_t bytes) {
    const auto* words = reinterpret_cast<const uint64_t*>(from);
    for (size_t i = 0; i < bytes / 8; ++i) {
        const uint64_t word = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(words[i]))
                                  .load(std::memory_order_relaxed);
        std::memcpy(to + i * 8, &word, 8);
    }
}

// Entry i of the page list owns the bytes from i * 4096 in the copies, so both must grow together.
// The page also joins the dirty list, where ReprotectDirty finds it.
void LogPage(uint32_t page, const uint8_t* before) {
    Engine& engine = State();
    std::vector<uint32_t>* pages = nullptr;
    std::vector<uint8_t>& copies = CopiesTarget(pages);
    pages->push_back(page);
    if (before != nullptr) {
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

void ReserveLogCopies(size_t pages) {
    std::vector<uint32_t>* list = nullptr;
    std::vector<uint8_t>& copies = CopiesTarget(list);
    // A power of two, as growth by doubling gives: recycled logs of many sizes fragment the heap.
    copies.reserve(std::bit_ceil(copies.size() + pages * PAGE));
}

bool OnMainThread() {
    return CurrentThread() == State().main_thread;
}

// Returns whether at least one byte was not foreign before. Eight bytes from 1FFC mark the last
// four of page 1000 and the first four of page 2000. Untracked pages are skipped.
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
                // The page had belonged wholly to another thread and was not being logged. With
                // its foreign bytes now known singly, it returns to Clean and read-only so that
                // writes to the rest are caught.
                if (StateOf(page) == PageState::Foreign) {
                    StateOf(page) = PageState::Clean;
                    ProtectPage(page, true);
                    State().scheme->Reset(page);
                }
            }
        }
        at = page_end;
    }
    return newly;
}

// Expects a Clean page. A write by the main thread, or by another thread to a page with foreign
// bytes, is logged; any other makes the whole page Foreign, which later writes through this view
// no longer fault on.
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
    // The copy comes before the page is made writable; the other way round, another thread could
    // change it before it was saved.
    LogPage(page, engine.scheme->KeptContents(page));
    MakeWritable(page, view);
    WrittenByMain(page, view);
}

void ReprotectDirty() {
    ReprotectDirty([](uint32_t) {});
}

void TrackFixedRanges(uint32_t esp) {
    Engine& engine = State();
    // Gathers neighbouring committed pages and protects them with one call, at a gap or at the
    // last page. Pages tracked already keep their state and are not counted twice, but are
    // protected again.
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
    // The window is taken whole, without asking whether pages are committed: 64 MB gives 16384
    // pages.
    for (uint32_t page = WINDOW; page < WINDOW + WINDOW_BYTES; page += PAGE) {
        StateOf(page) = PageState::Clean;
    }
    engine.stats.pages_tracked += WINDOW_BYTES / PAGE;
    ProtectRun(WINDOW, WINDOW_BYTES / PAGE, true);

    // The stack's extent is not given, so it is walked page by page from esp both ways until an
    // uncommitted neighbour. The bounds keep the steps from wrapping around the address space.
    uint32_t low = esp & ~(PAGE - 1);
    uint32_t high = low;
    while (low > 0x1000 && memory::IsCommitted(low - PAGE)) {
        low -= PAGE;
    }
    while (high < 0xFFFFE000 && memory::IsCommitted(high + PAGE)) {
        high += PAGE;
    }
    if (memory::IsCommitted(esp)) {
        track_committed(low, high + PAGE);
    }
    logMessage(1, "rollback: main stack %08X..%08X", low, high + PAGE);
}

// Has to follow TrackFixedRanges, since MarkForeign passes over pages that are still Untracked.
void ExcludeHostState(const std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
    for (const auto& [address, size] : blocks) {
        MarkForeign(address, size);
    }
}

void UntrackAll() {
    // Unprotecting comes before the states are cleared, because the runs are found from those
    // states.
    ForEachRun([](uint32_t page) { return StateOf(page) != PageState::Untracked; },
               [](uint32_t first, uint32_t pages) { ProtectRun(first, pages, false); });
    std::memset(g_states, 0, sizeof(g_states));
}

void ChooseScheme() {
    Engine& engine = State();
    engine.guest_code_elsewhere = false;
    // The watch wherever the kernel has it; BRUX_ROLLBACK_TRACKING=mprotect keeps protection.
    const char* asked = launcherValue("ROLLBACK_TRACKING");
    if (asked != nullptr && std::strcmp(asked, "mprotect") == 0) {
        LOG_FIRST_FEW(1, 4, "rollback: BRUX_ROLLBACK_TRACKING asks for mprotect");
        engine.scheme = MakeProtection();
        return;
    }
    if (asked != nullptr && *asked != '\0' && std::strcmp(asked, "userfaultfd") != 0) {
        LOG_FIRST_FEW(1, 2,
                      "rollback: BRUX_ROLLBACK_TRACKING=%s is neither userfaultfd nor mprotect; "
                      "userfaultfd where the kernel has it",
                      asked);
    }
    std::string why;
    engine.scheme = MakeWriteWatch(&why);
    if (!engine.scheme) {
        LOG_FIRST_FEW(1, 4, "rollback: page tracking by mprotect: %s", why.c_str());
        engine.scheme = MakeProtection();
        return;
    }
    const uint32_t running = kernel::RunningGuestThreads();
    // Leaves out the arming thread when it is counted: three running with it among them gives two
    // others. The test for zero keeps the unsigned subtraction from wrapping.
    engine.other_threads = running - (engine.main_is_game && running != 0 ? 1 : 0);
    if (engine.other_threads != 0) {
        EnterProtection();
        return;
    }
    LOG_FIRST_FEW(1, 4,
                  "rollback: page tracking by userfaultfd: each page the frames write faults "
                  "once, then the write watch collects its writes");
}

void EnterProtection() {
    Engine& engine = State();
    // A scheme that knows every writer already works by protection, so repeated calls do nothing.
    if (engine.scheme->KnowsWriters()) {
        return;
    }
    engine.scheme->Pause();
    LOG_FIRST_FEW(8, 4, "rollback: page tracking by mprotect while another game thread runs");
}

void ReturnToWatch() {
    Engine& engine = State();
    if (engine.other_threads != 0 || engine.guest_code_elsewhere ||
        !engine.scheme->KnowsWriters()) {
        return;
    }
    engine.scheme->Resume();
    // Resuming may leave the scheme on protection, so it is asked again and the return is logged
    // only if it happened.
    if (!engine.scheme->KnowsWriters()) {
        LOG_FIRST_FEW(8, 4, "rollback: page tracking by userfaultfd again");
    }
}

// Clears records only and leaves host protection as it is, so pages must have been made writable
// first, as UntrackAll does.
void ResetPages() {
    Engine& engine = State();
    std::memset(g_states, 0, sizeof(g_states));
    std::memset(g_foreign_flags, 0, sizeof(g_foreign_flags));
    std::memset(g_main_written, 0, sizeof(g_main_written));
    std::memset(g_writable_views, 0, sizeof(g_writable_views));
    std::memset(g_watched_views, 0, sizeof(g_watched_views));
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
    // Emptied even when the line limit ended a loop early, which makes room for new reports.
    engine.foreign_reports.clear();
    engine.shared_reports.clear();
}

bool InstallFaultHandler() {
    // The static runs the installation once and keeps its result, so a failure is returned to
    // later callers without another attempt.
    static const bool installed =
        diag::AddFaultHandler(&OnWriteFault, host::signals::Position::First);
    return installed;
}

void OnHostWrite(uint32_t address, uint32_t length) {
    Engine& engine = State();
    if (length == 0 || !engine.armed) {
        return;
    }
    std::lock_guard hold(engine.lock);
    // Asked again because tracking may have been disarmed while this thread waited for the lock.
    if (engine.armed) {
        HostWriteLocked(address, length);
    }
}

void OnRuntimeWrite(uint32_t address, uint32_t length) {
    Engine& engine = State();
    // The main thread's writes are seen by either scheme; another thread's fault where the
    // scheme knows every writer.
    if (length == 0 || !engine.armed || OnMainThread()) {
        return;
    }
    std::lock_guard hold(engine.lock);
    if (engine.armed && !engine.scheme->KnowsWriters()) {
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
    // Set under the lock, so ReturnToWatch cannot go back to the watch afterwards, and later calls
    // leave early without locking. ChooseScheme clears it.
    engine.guest_code_elsewhere = true;
    if (engine.armed && !engine.scheme->KnowsWriters()) {
        EnterProtection();
        LOG_FIRST_FEW(8, 4, "rollback: page tracking by mprotect: another thread runs guest code");
    }
}

void OnCommit(uint32_t address, uint32_t size, bool committed) {
    Engine& engine = State();
    if (!engine.armed) {
        return;
    }
    std::lock_guard hold(engine.lock);
    // An end of 0 skips the loop when tracking was disarmed before the lock was taken.
    const uint64_t end = engine.armed ? uint64_t(address) + size : 0;
    for (uint64_t page = address & ~(PAGE - 1); page < end; page += PAGE) {
        const uint32_t at = static_cast<uint32_t>(page);
        if (!InCommittedRange(at)) {
            continue; // the window and its alias are tracked whole
        }
        PageState& state = StateOf(at);
        if (!committed) {
            // If the page is still on the dirty list, ReprotectDirty passes over it, as it is no
            // longer Logged.
            state = PageState::Untracked;
            engine.scheme->Reset(at);
        } else if (state == PageState::Untracked || state == PageState::Clean) {
            // Logged and Foreign pages are left as they are: the first already has its copy, the
            // second is not logged.
            if (state == PageState::Untracked) {
                state = PageState::Clean;
                ++engine.stats.pages_tracked;
            }
            ProtectPage(at, true);
            engine.scheme->Reset(at);
        }
    }
}

} // namespace rollback
