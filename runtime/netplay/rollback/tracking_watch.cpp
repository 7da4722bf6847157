// First writes learned by the kernel's write watch: a page starts read-only like under
// protection; the main thread's first write to it faults once, and the view written is handed to
// the watch, which notes its later writes without a fault. Each collection scans only the runs
// of watched pages, and the shadow holds the watched pages alone.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/write_watch/write_watch.h"
#include "runtime/netplay/rollback/tracking.h"
#include "runtime/shell/log.h"

namespace rollback {
namespace {

constexpr uint64_t GUEST_SPACE = uint64_t(1) << 32;

// Scan runs closer than this are joined: walking a short hole costs less than another call.
constexpr uint64_t SCAN_GAP = 64 * PAGE;

// The parts of the guest space registered with the watch, each on its first watched page: a scan
// may not cross from one into another, nor into memory of another kind (the window's views).
constexpr uint64_t REGIONS[] = {
    0,
    memory::USER_FIRST,
    WINDOW,
    uint64_t(WINDOW) + WINDOW_BYTES,
    memory::SYSTEM_FIRST,
    uint64_t(memory::SYSTEM_LAST) + 1,
    ALIAS,
    uint64_t(ALIAS) + WINDOW_BYTES,
    GUEST_SPACE,
};
constexpr size_t REGION_COUNT = std::size(REGIONS) - 1;

size_t RegionOf(uint64_t at) {
    return static_cast<size_t>(std::upper_bound(std::begin(REGIONS), std::end(REGIONS), at) -
                               std::begin(REGIONS)) -
           1;
}

// The shadow: one reservation the size of the guest space, indexed like it, so that only the
// watched pages take memory; reserved on first use, given back when a watch stops.
uint8_t* g_shadow = nullptr;

class WriteWatch final : public Scheme {
public:
    explicit WriteWatch(std::unique_ptr<host::write_watch::WriteWatch> watch)
        : m_watch(std::move(watch)) {}

    const char* Mechanism() const override { return m_paused ? "mprotect" : "userfaultfd"; }
    bool KnowsWriters() const override { return m_paused; }

    const uint8_t* KeptContents(uint32_t page) const override {
        return WatchedViews(page) != 0 ? g_shadow + page : nullptr;
    }

    void Written(uint32_t page, uint8_t view) override {
        // A page with foreign bytes stays under protection, so that its other writers are known.
        if (m_paused || ForeignFlag(page) || (WatchedViews(page) & view) ||
            !(WritableViews(page) & view)) {
            return;
        }
        const uint64_t at = view == VIEW_ALIAS ? uint64_t(page) + ALIAS_DELTA : page;
        if (!Register(RegionOf(at))) {
            return;
        }
        if (WatchedViews(page) == 0) {
            m_watched.push_back(page);
        }
        WatchedViews(page) |= view;
        m_promoted.push_back(at);
    }

    void Reset(uint32_t page) override { WatchedViews(page) = 0; }

    void Collect() override {
        if (!m_paused) {
            CollectWatched();
        }
    }

    void Reprotect() override {
        ProtectPromoted();
        // A watched page's shadow follows it at each re-protection.
        ReprotectDirty([](uint32_t page) {
            if (WatchedViews(page) != 0) {
                CopyFromGuest(g_shadow + page, memory::GuestBase() + page, PAGE);
            }
        });
    }

    void BeforeRestore(const PageRuns& runs) override {
        // The watched pages' protection is lifted, so that the copies cost no fault and count as
        // no write; the others are made writable like under protection.
        m_released.clear();
        uint8_t* base = memory::GuestBase();
        for (const auto& [first, pages] : runs) {
            const uint64_t end = uint64_t(first) + uint64_t(pages) * PAGE;
            uint64_t part = first;
            for (uint64_t page = uint64_t(first) + PAGE;; page += PAGE) {
                if (page < end && Watched(uint32_t(page)) == Watched(uint32_t(part))) {
                    continue;
                }
                const auto count = static_cast<uint32_t>((page - part) / PAGE);
                if (Watched(uint32_t(part))) {
                    m_watch->Release(base + part, uint64_t(count) * PAGE);
                    m_released.emplace_back(uint32_t(part), count);
                } else {
                    ProtectView(uint32_t(part), count, VIEW_FIRST, false);
                }
                if (page >= end) {
                    break;
                }
                part = page;
            }
        }
    }

    bool Restored(uint32_t page, const uint8_t* copy) override {
        // Clean at once when every writable view is watched: the shadow takes the copy.
        if (!Watched(page) || ForeignFlag(page) || (WritableViews(page) & ~WatchedViews(page))) {
            return false;
        }
        std::memcpy(g_shadow + page, copy, PAGE);
        StateOf(page) = PageState::Clean;
        return true;
    }

    void AfterRestore() override {
        for (const auto& [first, pages] : m_released) {
            Protect(first, pages);
        }
        m_released.clear();
    }

    void Pause() override {
        if (m_paused) {
            return;
        }
        // Clean pages' watched views read-only before the scan, so that a write after it faults
        // and is not missed; the written pages the scan finds are logged, read-only: their next
        // write faults and makes them writable again.
        std::sort(m_watched.begin(), m_watched.end());
        m_watched.erase(std::unique(m_watched.begin(), m_watched.end()), m_watched.end());
        for (const uint8_t view : {VIEW_FIRST, VIEW_ALIAS}) {
            uint32_t run_first = 0;
            uint32_t run_pages = 0;
            for (size_t i = 0; i <= m_watched.size(); ++i) {
                const bool take = i < m_watched.size() &&
                                  StateOf(m_watched[i]) == PageState::Clean &&
                                  (WatchedViews(m_watched[i]) & view);
                if (take && run_pages != 0 && m_watched[i] == run_first + run_pages * PAGE &&
                    m_watched[i] != WINDOW) {
                    ++run_pages;
                    continue;
                }
                if (run_pages != 0) {
                    ProtectView(run_first, run_pages, view, true);
                    run_pages = 0;
                }
                if (take) {
                    run_first = m_watched[i];
                    run_pages = 1;
                }
            }
        }
        CollectWatched();
        // Logged pages keep their views writable, re-protected at the next edge.
        for (const uint32_t page : m_watched) {
            WatchedViews(page) = 0;
        }
        m_watched.clear();
        m_promoted.clear();
        m_scan.clear();
        m_paused = true;
    }

    // Every page is under protection now; the watch takes them back one first write at a time.
    void Resume() override { m_paused = false; }

    void Stop() override {
        uint8_t* base = memory::GuestBase();
        for (size_t region = 0; region < REGION_COUNT; ++region) {
            if (m_registered[region]) {
                m_watch->Unwatch(base + REGIONS[region], REGIONS[region + 1] - REGIONS[region]);
                m_registered[region] = false;
            }
        }
        for (const uint32_t page : m_watched) {
            WatchedViews(page) = 0;
        }
        m_watched.clear();
        m_promoted.clear();
        m_scan.clear();
        host::write_watch::DiscardShadow(g_shadow, GUEST_SPACE);
    }

private:
    struct Run {
        uint64_t first;
        uint64_t end;
    };

    static bool Watched(uint32_t page) { return WatchedViews(page) & VIEW_FIRST; }

    bool Register(size_t region) {
        if (m_registered[region]) {
            return true;
        }
        const uint64_t first = REGIONS[region];
        const uint64_t bytes = REGIONS[region + 1] - first;
        if (!m_watch->Register(memory::GuestBase() + first, bytes)) {
            LOG_FIRST_FEW(4, 3, "rollback: cannot register %08X..%08X with the write watch: %s",
                          static_cast<uint32_t>(first), static_cast<uint32_t>(first + bytes - 1),
                          std::strerror(errno));
            return false;
        }
        m_registered[region] = true;
        return true;
    }

    // A page (raw address, one view) from now on in the scan, joined with a neighbouring run of
    // its region.
    void AddScan(uint64_t at) {
        const size_t region = RegionOf(at);
        const auto joinable = [region](uint64_t a, uint64_t b) {
            return b - a <= SCAN_GAP && RegionOf(a) == region && RegionOf(b - 1) == region;
        };
        auto next =
            std::upper_bound(m_scan.begin(), m_scan.end(), at,
                             [](uint64_t value, const Run& run) { return value < run.first; });
        if (next != m_scan.begin() && std::prev(next)->end > at) {
            return; // already inside a run
        }
        const bool join_before = next != m_scan.begin() && joinable(std::prev(next)->end, at);
        const bool join_after = next != m_scan.end() && joinable(at + PAGE, next->first);
        if (join_before && join_after) {
            std::prev(next)->end = next->end;
            m_scan.erase(next);
        } else if (join_before) {
            std::prev(next)->end = at + PAGE;
        } else if (join_after) {
            next->first = at;
        } else {
            m_scan.insert(next, {at, at + PAGE});
        }
    }

    bool Protect(uint64_t first, uint32_t pages) {
        const uint64_t bytes = uint64_t(pages) * PAGE;
        if (m_watch->Protect(memory::GuestBase() + first, bytes)) {
            return true;
        }
        State().protection_failed = true;
        LOG_FIRST_FEW(16, 3, "rollback: cannot watch %08X..%08X: %s", static_cast<uint32_t>(first),
                      static_cast<uint32_t>(first + bytes - 1), std::strerror(errno));
        return false;
    }

    // The views handed to the watch since the last edge, protected by it in runs: their writes
    // are collected from now on. A view the watch refuses goes back to protection.
    void ProtectPromoted() {
        const auto kept = [](uint64_t at) {
            return (WatchedViews(Lower(uint32_t(at))) & ViewOf(uint32_t(at))) != 0;
        };
        std::sort(m_promoted.begin(), m_promoted.end());
        m_promoted.erase(std::unique(m_promoted.begin(), m_promoted.end()), m_promoted.end());
        std::erase_if(m_promoted, [&](uint64_t at) { return !kept(at); });
        for (size_t from = 0; from < m_promoted.size();) {
            size_t to = from + 1;
            while (to < m_promoted.size() && m_promoted[to] == m_promoted[to - 1] + PAGE &&
                   RegionOf(m_promoted[to]) == RegionOf(m_promoted[from])) {
                ++to;
            }
            const bool done = Protect(m_promoted[from], static_cast<uint32_t>(to - from));
            for (size_t i = from; i < to; ++i) {
                if (done) {
                    AddScan(m_promoted[i]);
                } else {
                    const auto at = static_cast<uint32_t>(m_promoted[i]);
                    WatchedViews(Lower(at)) &= ~ViewOf(at);
                }
            }
            from = to;
        }
        m_promoted.clear();
    }

    // Logs each Clean page the scan finds written in a watched view, with its shadow copy; Logged
    // pages were copied already in this period, Foreign ones never are.
    void CollectWatched() {
        uint8_t* base = memory::GuestBase();
        m_found.clear();
        for (const Run& run : m_scan) {
            if (!m_watch->Collect(base + run.first, run.end - run.first, m_found)) {
                LOG_FIRST_FEW(16, 3, "rollback: the write watch's scan of %08X..%08X failed: %s",
                              static_cast<uint32_t>(run.first), static_cast<uint32_t>(run.end - 1),
                              std::strerror(errno));
            }
        }
        size_t written = 0;
        for (const host::write_watch::PageRun& run : m_found) {
            written += (run.end - run.begin) / PAGE;
        }
        ReserveLogCopies(written);
        Engine& engine = State();
        for (const host::write_watch::PageRun& run : m_found) {
            for (uintptr_t at = run.begin; at < run.end; at += PAGE) {
                const uint32_t raw = static_cast<uint32_t>(at - uintptr_t(base));
                const uint32_t page = Lower(raw);
                if (StateOf(page) != PageState::Clean || !(WatchedViews(page) & ViewOf(raw))) {
                    continue;
                }
                ++engine.stats.faults;
                MainWritten(page) = 1;
                LogPage(page, g_shadow + page);
            }
        }
    }

    std::unique_ptr<host::write_watch::WriteWatch> m_watch;
    bool m_paused = false;
    bool m_registered[REGION_COUNT] = {};
    std::vector<Run> m_scan; // sorted
    std::vector<host::write_watch::PageRun> m_found;
    std::vector<uint64_t> m_promoted; // raw addresses, one view each
    std::vector<uint32_t> m_watched;  // pages with a watched view (some perhaps no longer)
    PageRuns m_released;
};

} // namespace

std::unique_ptr<Scheme> MakeWriteWatch(std::string* why) {
    auto watch = std::make_unique<host::write_watch::WriteWatch>();
    if (!watch->Open(why)) {
        return nullptr;
    }
    if (g_shadow == nullptr) {
        g_shadow = host::write_watch::ReserveShadow(GUEST_SPACE);
    }
    if (g_shadow == nullptr) {
        *why = "no room for the shadow copy";
        return nullptr;
    }
    return std::make_unique<WriteWatch>(std::move(watch));
}

} // namespace rollback
