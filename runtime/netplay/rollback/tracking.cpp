#include "runtime/netplay/rollback/tracking.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#include "host/memory/memory.h"
#include "host/signals/signals.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/log.h"

namespace rollback {
namespace {

PageState g_states[PAGE_COUNT];
uint8_t g_foreign_flags[PAGE_COUNT];
uint8_t g_main_written[PAGE_COUNT];
uint8_t g_restore_marks[PAGE_COUNT];
uint32_t g_host_write_stamps[PAGE_COUNT];

std::atomic<uint32_t> g_foreign_lines{0};
std::atomic<uint32_t> g_shared_lines{0};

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
    const uint32_t address = Lower(static_cast<uint32_t>(fault.address - uintptr_t(base)));
    const uint32_t page = address & ~(PAGE - 1);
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
    if (StateOf(page) == PageState::Clean) {
        OnFirstWrite(page, address, code);
    } else {
        ProtectPage(page, false);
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
    uint8_t* base = memory::GuestBase();
    const uint64_t bytes = uint64_t(pages) * PAGE;
    const auto access = read_only ? host::memory::Access::Read : host::memory::Access::ReadWrite;
    bool done = host::memory::Protect(base + first, bytes, access);
    if (done && first >= WINDOW && first - WINDOW < WINDOW_BYTES) {
        done = host::memory::Protect(base + first + ALIAS_DELTA, bytes, access);
    }
    if (!done) {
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
                }
            }
        }
        at = page_end;
    }
    return newly;
}

void OnFirstWrite(uint32_t page, uint32_t address, const void* code) {
    Engine& engine = State();
    ++engine.stats.faults;
    if (OnMainThread()) {
        MainWritten(page) = 1;
    } else if (!ForeignFlag(page)) {
        StateOf(page) = PageState::Foreign;
        ++engine.stats.foreign_pages;
        AddReport(engine.foreign_reports, address != 0 ? address : page, code);
        ProtectPage(page, false);
        return;
    }
    std::vector<uint32_t>* pages = nullptr;
    std::vector<uint8_t>& copies = CopiesTarget(pages);
    pages->push_back(page);
    // Word by word as atomics: other threads' atomic stores (the kernel's clock words) may have
    // reached the page while it was writable, ordered before this only by its protection change.
    const size_t at = copies.size();
    copies.resize(at + PAGE);
    auto* const words = reinterpret_cast<uint32_t*>(memory::GuestBase() + page);
    for (uint32_t i = 0; i < PAGE / 4; ++i) {
        const uint32_t word = std::atomic_ref<uint32_t>(words[i]).load(std::memory_order_relaxed);
        std::memcpy(copies.data() + at + i * 4, &word, 4);
    }
    engine.stats.bytes_logged += PAGE;
    StateOf(page) = PageState::Logged;
    engine.dirty.push_back(page);
    ProtectPage(page, false);
}

void ReprotectDirty() {
    Engine& engine = State();
    std::sort(engine.dirty.begin(), engine.dirty.end());
    uint32_t run_first = 0;
    uint32_t run_pages = 0;
    const auto flush = [&] {
        if (run_pages == 0) {
            return;
        }
        if (!ProtectRun(run_first, run_pages, true)) {
            // Still writable: left Logged so the next re-protection tries again.
            for (uint32_t i = 0; i < run_pages; ++i) {
                StateOf(run_first + i * PAGE) = PageState::Logged;
            }
            engine.dirty.push_back(run_first);
        }
        run_pages = 0;
    };
    std::vector<uint32_t> dirty;
    dirty.swap(engine.dirty);
    for (const uint32_t page : dirty) {
        if (StateOf(page) != PageState::Logged) {
            continue;
        }
        StateOf(page) = PageState::Clean;
        if (run_pages != 0 && page == run_first + run_pages * PAGE) {
            ++run_pages;
            continue;
        }
        flush();
        run_first = page;
        run_pages = 1;
    }
    flush();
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
        track_committed(low, high + PAGE);
    }
    logMessage(1, "rollback: main stack %08X..%08X", low, high + PAGE);
}

void ExcludeHostState() {
    for (const auto& [address, size] : memory::HostStateBlocks()) {
        MarkForeign(address, size);
    }
}

void UntrackAll() {
    uint32_t run_first = 0;
    uint32_t run_pages = 0;
    for (uint64_t page = 0; page < (uint64_t(1) << 32); page += PAGE) {
        PageState& state = StateOf(static_cast<uint32_t>(page));
        const bool protected_page = state == PageState::Clean || state == PageState::Logged;
        state = PageState::Untracked;
        if (protected_page) {
            if (run_pages++ == 0) {
                run_first = static_cast<uint32_t>(page);
            }
        } else if (run_pages != 0) {
            ProtectRun(run_first, run_pages, false);
            run_pages = 0;
        }
    }
    if (run_pages != 0) {
        ProtectRun(run_first, run_pages, false);
    }
}

void ResetPages() {
    Engine& engine = State();
    std::memset(g_states, 0, sizeof(g_states));
    std::memset(g_foreign_flags, 0, sizeof(g_foreign_flags));
    std::memset(g_main_written, 0, sizeof(g_main_written));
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

void OnHostWrite(uint32_t address, uint32_t length) {
    Engine& engine = State();
    if (length == 0 || !engine.armed) {
        return;
    }
    std::lock_guard hold(engine.lock);
    address = Lower(address);
    if (!OnMainThread()) {
        MarkForeign(address, length);
    }
    const uint64_t end = uint64_t(address) + length;
    for (uint64_t page = address & ~(PAGE - 1); page < end; page += PAGE) {
        const uint32_t at = static_cast<uint32_t>(page);
        if (StateOf(at) == PageState::Logged) {
            ProtectPage(at, false);
        } else if (StateOf(at) == PageState::Clean) {
            OnFirstWrite(at, 0, nullptr);
        }
        HostWriteStamp(at) = engine.close_counter;
    }
}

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
            ProtectPage(at, true);
        } else if (state == PageState::Clean) {
            ProtectPage(at, true);
        }
    }
}

} // namespace rollback
