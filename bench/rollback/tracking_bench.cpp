// First-write tracking, every mechanism the host offers, in one run:
//   bare     one page made read-only, written, the SIGSEGV handler makes it writable again;
//   engine   the rollback engine on each of its schemes: mprotect (fault, 4 KB copy, both views
//            of the window, one re-protection call per run of neighbouring pages) and userfaultfd
//            (the write watch collected at the frame's close, old contents from the shadow copy);
//   uffd-sync  userfaultfd write-protect, each fault read with the writer's thread id by a
//            handler thread that copies the page and lifts the protection;
//   uffd-async userfaultfd asynchronous write-protect, the written pages collected with
//            PAGEMAP_SCAN and their old contents taken from a shadow copy (the writer unknown);
//   write-watch the same through the runtime's host layer (host/write_watch).
// Each reports ns per tracked page; the summary at the end prints them beside the two bare peers
// (mprotect + SIGSEGV, and userfaultfd async + scan + shadow on anonymous memory), the
// re-protection and restore costs, and the deepest rollback that fits in one 16.7 ms frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/memory/fault_trap.h"
#include "host/write_watch/write_watch.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/shell/x86_context.h"

namespace {

// PAGE has to equal the system's page size, as the protection calls work on whole pages. 256 pages
// make each test buffer 1 MB.
constexpr size_t PAGE = 4096;
constexpr int PAGES = 256;

using Clock = std::chrono::steady_clock;
// Filled by Record and read by g_summary's destructor at exit. It is declared before g_summary and
// so destroyed after it. The names are looked up there by their exact text.
std::map<std::string, double> g_ns_per_page;

double Ns(Clock::duration spent) {
    return std::chrono::duration<double, std::nano>(spent).count();
}

// Divides the total by the pages touched: 512,000 ns over 256 pages gives 2000. The library may
// run a benchmark several times while it looks for an iteration count, and the last run's value is
// the one that stays.
void Record(benchmark::State& state, const std::string& name, double total_ns, double pages) {
    const double per_page = total_ns / pages;
    state.counters["ns_per_page"] = per_page;
    g_ns_per_page[name] = per_page;
}

// --- bare mprotect + SIGSEGV ----------------------------------------------------------------

uint8_t* g_bare = nullptr;

// Rounds the faulting address down to its page, as mprotect demands: 0x7012 becomes 0x7000.
// Returns whether the page is writable now.
bool BareUnprotect(void* address) {
    auto* page = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(address) & ~(PAGE - 1));
    return mprotect(page, PAGE, PROT_READ | PROT_WRITE) == 0;
}

// Each page costs two mprotect calls and one fault: the loop protects it, the write faults, and
// BareUnprotect opens it again.
void BM_BareMprotectSigsegv(benchmark::State& state) {
    g_bare = static_cast<uint8_t*>(
        mmap(nullptr, PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Touches every page beforehand, so the timed faults are protection faults and not the first
    // allocation of a page.
    std::memset(g_bare, 1, PAGES * PAGE);
    // Must be in place before the first write to a protected page, which would otherwise end the
    // process.
    host::memory::InstallFaultTrap(&BareUnprotect);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < PAGES; ++i) {
            mprotect(g_bare + i * PAGE, PAGE, PROT_READ);
            g_bare[i * PAGE] = 2;
        }
        total += Ns(Clock::now() - start);
    }
    Record(state, "bare mprotect+SIGSEGV", total, double(state.iterations()) * PAGES);
    munmap(g_bare, PAGES * PAGE);
}
BENCHMARK(BM_BareMprotectSigsegv);

// --- userfaultfd ----------------------------------------------------------------------------

constexpr uint64_t FEATURE_WP_UNPOPULATED = 1u << 13;
// With this feature the kernel resolves a write-protect fault itself and marks the page as
// written, so no handler thread is needed, but the writer is not reported either.
constexpr uint64_t FEATURE_WP_ASYNC = 1u << 15;

// Laid out as the kernel fills it for PAGEMAP_SCAN: a half-open range of addresses, so end is the
// first byte after the last page.
struct PageRegion {
    uint64_t start, end, categories;
};
// Must match the kernel's argument field for field. Its size, 12 fields of 8 bytes or 96 bytes,
// goes into both the ioctl number and the size field, so a changed field makes the call fail.
struct PmScanArg {
    uint64_t size, flags, start, end, walk_end, vec, vec_len, max_pages, category_inverted,
        category_mask, category_anyof_mask, return_mask;
};
constexpr unsigned long PAGEMAP_SCAN_IOCTL = _IOWR('f', 16, PmScanArg);
// Protects the reported pages again within the same scan, so no separate call is needed before the
// next round of writes.
constexpr uint64_t PM_SCAN_WP_MATCHING = 1u << 0;
// Makes the scan fail when the range is not registered for asynchronous write protection, instead
// of reporting pages that are not being tracked.
constexpr uint64_t PM_SCAN_CHECK_WPASYNC = 1u << 1;
constexpr uint64_t PAGE_IS_WRITTEN = 1u << 1;

// Returns a descriptor that the caller closes, or -1 with *why set to a constant text. On success
// *why is left as it was, which the callers use to tell a refused registration from a refused
// open.
int OpenUffd(uint64_t features, const char** why) {
    int fd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) {
        // A process without privileges may be refused the full descriptor yet be granted the one
        // limited to faults from user code, which covers the writes made here.
        fd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | 1 /* user only */));
    }
    if (fd < 0) {
        *why = "userfaultfd refused";
        return -1;
    }
    uffdio_api api = {.api = UFFD_API, .features = features, .ioctls = 0};
    // This handshake has to come before any other request on the descriptor, and it fails when the
    // kernel lacks one of the wanted features.
    if (ioctl(fd, UFFDIO_API, &api) != 0) {
        *why = "feature missing";
        close(fd);
        return -1;
    }
    return fd;
}

// Registering only makes the range eligible; pages are protected when WriteProtect is called. The
// address and the length must be multiples of the page size.
bool RegisterWp(int fd, uint8_t* at, size_t bytes) {
    uffdio_register reg = {.range = {reinterpret_cast<uint64_t>(at), bytes},
                           .mode = UFFDIO_REGISTER_MODE_WP,
                           .ioctls = 0};
    return ioctl(fd, UFFDIO_REGISTER, &reg) == 0;
}

// With on set, the next write to a page in the range faults. With it clear, the protection is
// lifted and a writer blocked on the page is woken as well.
bool WriteProtect(int fd, uint8_t* at, size_t bytes, bool on) {
    uffdio_writeprotect wp = {.range = {reinterpret_cast<uint64_t>(at), bytes},
                              .mode = on ? UFFDIO_WRITEPROTECT_MODE_WP : 0};
    return ioctl(fd, UFFDIO_WRITEPROTECT, &wp) == 0;
}

// Gives private anonymous memory or a shared mapping of a memfd, PAGES pages long; the caller
// unmaps it.
uint8_t* MapMemory(bool shared) {
    if (!shared) {
        return static_cast<uint8_t*>(mmap(nullptr, PAGES * PAGE, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    const int fd = memfd_create("bench", MFD_CLOEXEC);
    ftruncate(fd, PAGES * PAGE);
    auto* at = static_cast<uint8_t*>(
        mmap(nullptr, PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The mapping keeps the memory alive by itself, so the descriptor is not needed any more.
    close(fd);
    return at;
}

// Argument 0 tests anonymous memory and 1 a memfd. The benchmark thread writes and stops at each
// fault until the handler thread has saved the page and lifted its protection, so the time holds a
// switch to the other thread and back per page.
void BM_UffdSync(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    const char* why = nullptr;
    const int fd =
        OpenUffd(UFFD_FEATURE_THREAD_ID | (shared ? UFFD_FEATURE_WP_HUGETLBFS_SHMEM : 0), &why);
    uint8_t* memory = MapMemory(shared);
    // Fills the pages before they are protected: without the unpopulated feature, anonymous pages
    // that do not exist yet would not be caught.
    std::memset(memory, 1, PAGES * PAGE);
    if (fd < 0 || !RegisterWp(fd, memory, PAGES * PAGE)) {
        state.SkipWithError(why ? why : "register refused");
        munmap(memory, PAGES * PAGE);
        return;
    }
    std::vector<uint8_t> log(PAGES * PAGE);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> last_thread{0};
    // Has to be a thread of its own, since the writer sleeps in the kernel until someone lifts the
    // protection.
    std::thread handler([&] {
        size_t copied = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            pollfd waiting = {fd, POLLIN, 0};
            // The 50 ms limit lets the thread notice the stop flag when no more faults arrive.
            if (poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            uffd_msg message;
            // The descriptor does not block, so this reads all waiting messages and leaves the
            // loop when none is left.
            while (read(fd, &message, sizeof(message)) == sizeof(message)) {
                if (message.event != UFFD_EVENT_PAGEFAULT) {
                    continue;
                }
                auto* page =
                    reinterpret_cast<uint8_t*>(message.arg.pagefault.address & ~(PAGE - 1));
                // The kernel fills in this field because UFFD_FEATURE_THREAD_ID was asked for; it
                // is compared with the writer's own id after the loop.
                last_thread.store(message.arg.pagefault.feat.ptid, std::memory_order_relaxed);
                // Copied before the protection is lifted, while the writer still waits, so the log
                // gets the old contents. The slots go round: the 257th copy lands in slot 0 again.
                std::memcpy(log.data() + (copied++ % PAGES) * PAGE, page, PAGE);
                WriteProtect(fd, page, PAGE, false);
            }
        }
    });
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // One call covers all pages and lies inside the timer, so each page carries 1/256 of its
        // cost.
        WriteProtect(fd, memory, PAGES * PAGE, true);
        for (int i = 0; i < PAGES; ++i) {
            memory[i * PAGE] = 2;
        }
        total += Ns(Clock::now() - start);
    }
    stop = true;
    // Joined before the descriptor is closed, because the handler polls and reads it until it
    // ends.
    handler.join();
    if (last_thread.load() != static_cast<uint64_t>(gettid())) {
        state.SkipWithError("the writer's thread id did not arrive");
    }
    Record(state, shared ? "uffd-sync memfd" : "uffd-sync anonymous", total,
           double(state.iterations()) * PAGES);
    close(fd);
    munmap(memory, PAGES * PAGE);
}
BENCHMARK(BM_UffdSync)->Arg(0)->Arg(1);

// No thread takes part: the writes run on while the kernel marks the pages, then one scan lists
// them and the old contents come from the shadow copy. The writes, the scan and both copies are
// timed.
void BM_UffdAsyncScanShadow(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    const char* why = nullptr;
    const int fd = OpenUffd(FEATURE_WP_ASYNC | FEATURE_WP_UNPOPULATED |
                                (shared ? UFFD_FEATURE_WP_HUGETLBFS_SHMEM : 0),
                            &why);
    uint8_t* memory = MapMemory(shared);
    std::memset(memory, 1, PAGES * PAGE);
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    // The range is protected by hand just this once; from then on every scan protects again what
    // it reports.
    if (fd < 0 || pagemap < 0 || !RegisterWp(fd, memory, PAGES * PAGE) ||
        !WriteProtect(fd, memory, PAGES * PAGE, true)) {
        state.SkipWithError(why ? why : "register refused");
        munmap(memory, PAGES * PAGE);
        return;
    }
    // Holds the memory as it was at the last collection. The loop keeps that true by refreshing
    // the pages it has logged.
    std::vector<uint8_t> shadow(memory, memory + PAGES * PAGE);
    std::vector<uint8_t> log(PAGES * PAGE);
    // One entry per page is enough for the worst case, in which no two written pages are
    // neighbours.
    std::vector<PageRegion> regions(PAGES);
    double total = 0;
    size_t collected = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < PAGES; ++i) {
            memory[i * PAGE] = static_cast<uint8_t>(memory[i * PAGE] + 1);
        }
        PmScanArg scan = {};
        scan.size = sizeof(scan);
        scan.flags = PM_SCAN_WP_MATCHING | PM_SCAN_CHECK_WPASYNC;
        scan.start = reinterpret_cast<uint64_t>(memory);
        scan.end = scan.start + PAGES * PAGE;
        scan.vec = reinterpret_cast<uint64_t>(regions.data());
        scan.vec_len = regions.size();
        scan.category_mask = PAGE_IS_WRITTEN;
        scan.return_mask = PAGE_IS_WRITTEN;
        // Gives the number of regions, or -1 on failure; then the loop below does nothing and the
        // check after the benchmark reports the gap.
        const long found = ioctl(pagemap, PAGEMAP_SCAN_IOCTL, &scan);
        for (long r = 0; r < found; ++r) {
            // Neighbouring pages come back as one region, so all 256 may arrive as a single entry
            // and have to be walked page by page.
            for (uint64_t at = regions[r].start; at < regions[r].end; at += PAGE) {
                const size_t offset = at - scan.start;
                // The log is filled before the shadow is refreshed; the other way round it would
                // record the new contents. In the first iteration a page goes from 1 to 2, the log
                // gets the 1 and the shadow becomes 2.
                std::memcpy(log.data() + offset, shadow.data() + offset, PAGE);
                std::memcpy(shadow.data() + offset, memory + offset, PAGE);
                ++collected;
            }
        }
        total += Ns(Clock::now() - start);
    }
    // Every iteration writes each page once, so fewer or more than 256 pages per iteration mean
    // that the time does not stand for the work it is divided by.
    if (collected != static_cast<size_t>(state.iterations()) * PAGES) {
        state.SkipWithError("the scan missed written pages");
    }
    Record(state, shared ? "uffd-async+scan+shadow memfd" : "uffd-async+scan+shadow anonymous",
           total, double(state.iterations()) * PAGES);
    close(pagemap);
    close(fd);
    munmap(memory, PAGES * PAGE);
}
BENCHMARK(BM_UffdAsyncScanShadow)->Arg(0)->Arg(1);

// The same collection through the host layer the runtime uses.
void BM_WriteWatchLayer(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    host::write_watch::WriteWatch watch;
    std::string why;
    uint8_t* memory = MapMemory(shared);
    std::memset(memory, 1, PAGES * PAGE);
    // A failed Open leaves its reason in why; when the text is empty, it was Watch that refused.
    if (!watch.Open(&why) || !watch.Watch(memory, PAGES * PAGE)) {
        state.SkipWithError(why.empty() ? "watch refused" : why.c_str());
        munmap(memory, PAGES * PAGE);
        return;
    }
    std::vector<uint8_t> shadow(memory, memory + PAGES * PAGE);
    std::vector<uint8_t> log(PAGES * PAGE);
    std::vector<host::write_watch::PageRun> runs;
    double total = 0;
    size_t collected = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < PAGES; ++i) {
            memory[i * PAGE] = static_cast<uint8_t>(memory[i * PAGE] + 1);
        }
        // Emptied first, so the runs of an earlier iteration are not copied a second time.
        runs.clear();
        watch.Collect(memory, PAGES * PAGE, runs);
        for (const auto& run : runs) {
            for (uintptr_t at = run.begin; at < run.end; at += PAGE) {
                const size_t offset = at - reinterpret_cast<uintptr_t>(memory);
                // Same order as in the raw version: old contents to the log, then the new ones to
                // the shadow.
                std::memcpy(log.data() + offset, shadow.data() + offset, PAGE);
                std::memcpy(shadow.data() + offset, memory + offset, PAGE);
                ++collected;
            }
        }
        total += Ns(Clock::now() - start);
    }
    if (collected != static_cast<size_t>(state.iterations()) * PAGES) {
        state.SkipWithError("the watch missed written pages");
    }
    Record(state, shared ? "write-watch layer memfd" : "write-watch layer anonymous", total,
           double(state.iterations()) * PAGES);
    munmap(memory, PAGES * PAGE);
}
BENCHMARK(BM_WriteWatchLayer)->Arg(0)->Arg(1);

// --- the engine -----------------------------------------------------------------------------

constexpr uint32_t USER = 0x00400000;
constexpr uint32_t WINDOW = 0x80000000;
X86Context g_context;
// Number of the frame now open in the engine. Whoever opens a frame must keep it in step, because
// restores count back from it.
uint32_t g_frame = 1;

// The engine's schemes, by the benchmarks' second argument.
const char* const SCHEMES[] = {"mprotect", "userfaultfd"};

// Takes an index into SCHEMES and starts the engine afresh at frame 1. Returns true only with the
// engine armed on that scheme, and the caller then has to call Disarm; after false there is
// nothing to disarm.
bool ArmEngine(int64_t scheme) {
    // Set before Arm so that the request is there when the engine chooses its mechanism.
    setenv("BRUX_ROLLBACK_TRACKING", SCHEMES[scheme], 1);
    memory::Reserve();
    // 4096 pages of 4 KB, 16 MB of guest memory.
    memory::Commit(USER, 4096 * PAGE, memory::PAGE_READWRITE);
    // Memory for the guest's stack: the range ends at 0x00210000, so the stack pointer set below
    // lies within it.
    memory::Commit(0x00200000, 0x10000, memory::PAGE_READWRITE);
    g_context.esp = 0x0020F000;
    g_frame = 1;
    if (!rollback::Arm(g_context, g_frame)) {
        return false;
    }
    // Checks which mechanism was really taken; with another one the figures would be filed under
    // the wrong scheme's name.
    if (std::strcmp(rollback::TrackingMechanism(), SCHEMES[scheme]) != 0) {
        rollback::Disarm();
        return false;
    }
    return true;
}

std::string SchemeName(const benchmark::State& state) {
    return SCHEMES[state.range(1)];
}

// Dirties one byte in each of the given number of consecutive pages, starting at a guest address.
// One byte is enough, as tracking works on whole pages.
void Write(uint32_t first, int pages, uint8_t value) {
    uint8_t* base = memory::GuestBase();
    for (int i = 0; i < pages; ++i) {
        base[first + i * PAGE] = value;
    }
}

// Ends the open frame and opens the one numbered next, moving g_frame along with it.
void NextFrame() {
    rollback::CloseFrame();
    rollback::OpenFrame(++g_frame, g_context);
}

// Fault plus 4 KB copy per first write, with the frame's re-protection.
void BM_EngineFirstWrite(benchmark::State& state) {
    const uint32_t first = state.range(0) ? WINDOW : USER;
    if (!ArmEngine(state.range(1))) {
        state.SkipWithError("cannot arm on this scheme");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The value follows the frame number, so a page differs from what it held a frame earlier.
        Write(first, PAGES, static_cast<uint8_t>(g_frame));
        NextFrame();
        total += Ns(Clock::now() - start);
    }
    // Summary looks up the window variant by this exact text to estimate re-simulation; a changed
    // name would make it count that work as 0.
    Record(state,
           "engine " + SchemeName(state) +
               (state.range(0) ? " window (both views)" : " user pages"),
           total, double(state.iterations()) * PAGES);
    rollback::Disarm();
}
BENCHMARK(BM_EngineFirstWrite)->ArgsProduct({{0, 1}, {0, 1}});

std::map<std::pair<std::string, int>, double> g_reprotect_ns;

// Times only the change from one frame to the next after a given number of pages was dirtied; the
// writes themselves stay out of both clocks.
void BM_EngineReprotect(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    if (!ArmEngine(state.range(1))) {
        state.SkipWithError("cannot arm on this scheme");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        // Pausing affects the library's own clock. The figures stored for the summary come from
        // the separate start and end times below.
        state.PauseTiming();
        Write(WINDOW, pages, static_cast<uint8_t>(g_frame));
        state.ResumeTiming();
        // Both edges: the write watch collects when the next frame opens.
        const auto start = Clock::now();
        rollback::CloseFrame();
        rollback::OpenFrame(++g_frame, g_context);
        total += Ns(Clock::now() - start);
    }
    const double ns = total / double(state.iterations());
    g_reprotect_ns[{SchemeName(state), pages}] = ns;
    state.counters["us_per_edge"] = ns / 1000;
    rollback::Disarm();
}
BENCHMARK(BM_EngineReprotect)->ArgsProduct({{16, 256, 4096}, {0, 1}});

using RestoreKey = std::tuple<std::string, int, int>;
// Mean nanoseconds by scheme, depth and pages per frame: the engine's restore here, and a plain
// memcpy of as many pages in the map below.
std::map<RestoreKey, double> g_restore_ns;
std::map<RestoreKey, double> g_restore_memcpy_ns;

// The floor of a restore: a memcpy of the frames' logged pages (depth x pages) into place.
double MemcpyNs(int depth, int pages) {
    // Sized for the largest page count used, 1024; a larger one would run past the end. They are
    // static, so their pages are already filled when the clock starts.
    static std::vector<uint8_t> from(size_t(1024) * PAGE, 1), to(size_t(1024) * PAGE, 2);
    const auto start = Clock::now();
    for (int d = 0; d < depth; ++d) {
        // The same block is copied once per frame: depth 4 with 256 pages moves 4 MB.
        std::memcpy(to.data(), from.data(), size_t(pages) * PAGE);
        // Keeps the compiler from dropping copies whose result nobody reads.
        benchmark::DoNotOptimize(to.data());
    }
    return Ns(Clock::now() - start);
}

// Each iteration dirties depth frames untimed, times one restore back to the first of them, then
// opens that frame again, so all iterations start from the same frame number.
void BM_EngineRestore(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const int pages = static_cast<int>(state.range(1));
    const std::string scheme = SCHEMES[state.range(2)];
    if (!ArmEngine(state.range(2))) {
        state.SkipWithError("cannot arm on this scheme");
        return;
    }
    double total = 0, floor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floor += MemcpyNs(depth, pages);
        // With target 1 and depth 4, frames 1 to 4 are written and frame 5 is left open and empty.
        // It is closed, and the restore goes back to frame 1.
        const uint32_t target = g_frame;
        for (int d = 0; d < depth; ++d) {
            Write(WINDOW, pages, static_cast<uint8_t>(g_frame));
            NextFrame();
        }
        rollback::CloseFrame();
        state.ResumeTiming();
        const auto start = Clock::now();
        rollback::RestoreFrame(target, g_context);
        total += Ns(Clock::now() - start);
        state.PauseTiming();
        // A restored frame has to be opened again before it is written, and g_frame has to follow
        // it back.
        rollback::OpenFrame(target, g_context);
        g_frame = target;
        state.ResumeTiming();
    }
    const RestoreKey key{scheme, depth, pages};
    g_restore_ns[key] = total / double(state.iterations());
    g_restore_memcpy_ns[key] = floor / double(state.iterations());
    state.counters["ms_per_restore"] = g_restore_ns[key] / 1e6;
    state.counters["memcpy_ms"] = g_restore_memcpy_ns[key] / 1e6;
    state.counters["ratio"] = floor > 0 ? total / floor : 0;
    rollback::Disarm();
}
BENCHMARK(BM_EngineRestore)->ArgsProduct({{1, 4, 8, 15}, {64, 256, 1024}, {0, 1}});

// --- a synthetic game ------------------------------------------------------------------------
// Writes `pages` pages a frame, the same ones every frame as a game's state is, every other page
// of the window so that neither scheme joins them into runs, with a rollback of 6 frames every
// 10th frame as a bad network makes. Measures the thread's CPU a frame (all, and the system part)
// and the deepest rollback that fits in a frame, per scheme. CPU time, not the clock: the figures
// hold on a loaded machine. (Resident memory: bench_rollback_match, a process per run.)

struct SyntheticFigures {
    double cpu_us = 0; // user + system a frame
    double sys_us = 0;
    int deepest = 0;          // frames back that fit in 16.7 ms of CPU
    // Indexed by depth, with entry 0 unused. The measuring loop fills it up to MAX_LOGS - 1, so
    // MAX_LOGS must not exceed 16.
    double depth_ms[16] = {}; // a rollback's CPU by its depth
};
std::map<std::pair<int, std::string>, SyntheticFigures> g_synthetic;

constexpr uint32_t SYNTHETIC_STATE = WINDOW + 0x00100000;
constexpr int SYNTHETIC_FRAMES = 600;
// These first frames are run but not counted, which leaves 540 of the 600 for the mean.
constexpr int SYNTHETIC_WARM_UP = 60;
// Rollbacks fall on f = 9, 19 and so on up to 599; 54 of them lie after the warm-up and enter the
// mean.
constexpr int SYNTHETIC_ROLLBACK_EVERY = 10;
constexpr int SYNTHETIC_ROLLBACK_DEPTH = 6;

// The calling thread's CPU in µs: all of it (the scheduler's exact count), or the system part
// alone (in ticks).
double ThreadCpuUs(bool system_only) {
    // Seconds and microseconds are joined into one figure: 1 s and 500 us give 1,000,500.
    if (system_only) {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_stime.tv_sec * 1e6 + double(usage.ru_stime.tv_usec);
    }
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// Writes four bytes into every second page. The place in the page moves by 8 bytes a frame and
// starts over after 64, so it stays below offset 512. In frame 65, page 3 is written at 3 * 2 *
// 4096 + 8 = 24584 bytes from the start.
void SyntheticFrame(int pages, uint32_t frame) {
    uint8_t* base = memory::GuestBase();
    for (int i = 0; i < pages; ++i) {
        std::memcpy(base + SYNTHETIC_STATE + uint32_t(i) * 2 * PAGE + (frame % 64) * 8, &frame,
                    sizeof frame);
    }
}

// Back `depth` frames from the open one, the frames run again to it: the restore and `depth`
// frames' writes; the next frame open after.
void RollBackAndRunAgain(int pages, int depth) {
    // With frame 20 open and depth 6 the target is 15. Frames 15 to 20 are then run and 21 is left
    // open, so the call moves one frame forward just as an ordinary frame does. The depth may not
    // be greater than g_frame.
    const uint32_t target = g_frame - uint32_t(depth) + 1;
    rollback::CloseFrame();
    rollback::RestoreFrame(target, g_context);
    rollback::OpenFrame(target, g_context);
    // Set before the loop, because SyntheticFrame and NextFrame both take their frame number from
    // it.
    g_frame = target;
    for (int i = 0; i < depth; ++i) {
        SyntheticFrame(pages, g_frame);
        NextFrame();
    }
}

// Runs the 600 frames for the mean CPU per frame, then goes on in the same armed engine to time
// rollbacks of growing depth. The results go to the shared entry for these pages and this scheme.
void BM_SyntheticGame(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string scheme = SchemeName(state);
    SyntheticFigures& figures = g_synthetic[{pages, scheme}];
    for (auto _ : state) {
        if (!ArmEngine(state.range(1))) {
            state.SkipWithError("cannot arm on this scheme");
            return;
        }
        double cpu = 0, sys = 0;
        int frames = 0;
        for (int f = 0; f < SYNTHETIC_FRAMES; ++f) {
            const bool timed = f >= SYNTHETIC_WARM_UP;
            const double cpu_start = ThreadCpuUs(false), sys_start = ThreadCpuUs(true);
            // The second test keeps a rollback from reaching before the first frame. At f = 9
            // frame 10 is open, and 6 frames back is frame 5.
            if (f % SYNTHETIC_ROLLBACK_EVERY == SYNTHETIC_ROLLBACK_EVERY - 1 &&
                f > SYNTHETIC_ROLLBACK_DEPTH) {
                // Back and the frames run again, as after a late remote input.
                RollBackAndRunAgain(pages, SYNTHETIC_ROLLBACK_DEPTH);
            } else {
                SyntheticFrame(pages, g_frame);
                NextFrame();
            }
            if (timed) {
                cpu += ThreadCpuUs(false) - cpu_start;
                sys += ThreadCpuUs(true) - sys_start;
                ++frames;
            }
        }
        // The rollbacks are part of this mean: a frame that runs six frames again is still one
        // frame of the game.
        figures.cpu_us = cpu / frames;
        figures.sys_us = sys / frames;
        // The deepest rollback whose restore and frames run again take at most a frame's 16.7 ms
        // of CPU (the best of three at each depth).
        for (int depth = 1; depth < int(rollback::MAX_LOGS); ++depth) {
            // Larger than any real measurement, so the first of the three tries replaces it. The
            // smallest try is kept as the one least disturbed by other load.
            double best = 1e18;
            for (int again = 0; again < 3; ++again) {
                const double start = ThreadCpuUs(false);
                RollBackAndRunAgain(pages, depth);
                best = std::min(best, ThreadCpuUs(false) - start);
            }
            figures.depth_ms[depth] = best / 1000;
            // 16700 us is the 16.7 ms of a frame. Depths rise, so the last one that fits is kept,
            // and 0 remains when not even one frame back fits.
            if (best <= 16700) {
                figures.deepest = depth;
            }
        }
        rollback::Disarm();
    }
    state.counters["cpu_us_per_frame"] = figures.cpu_us;
    state.counters["deepest_in_16.7ms"] = figures.deepest;
}
// One iteration is enough, as it already holds hundreds of frames and averages them itself.
BENCHMARK(BM_SyntheticGame)
    ->ArgsProduct({{5, 50, 256, 1024}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Prints from its destructor, which runs at exit after the benchmarks. Being declared after
// g_synthetic, the object is destroyed before the map it reads.
struct SyntheticSummary {
    ~SyntheticSummary() {
        if (g_synthetic.empty()) {
            return;
        }
        std::printf(
            "\nsynthetic game (same pages every frame, a 6-frame rollback every 10th), "
            "CPU a frame and the deepest rollback in a frame, userfaultfd beside mprotect:\n");
        for (const int pages : {5, 50, 256, 1024}) {
            const auto mp = g_synthetic.find({pages, "mprotect"});
            const auto uf = g_synthetic.find({pages, "userfaultfd"});
            // Needs both schemes for a comparison, so a page count that was run with only one is
            // left out.
            if (mp == g_synthetic.end() || uf == g_synthetic.end()) {
                continue;
            }
            // The printed ratio is userfaultfd over mprotect: 150 us beside 200 us gives 0.75x,
            // and a value below 1 means that userfaultfd is cheaper.
            const SyntheticFigures& m = mp->second;
            const SyntheticFigures& u = uf->second;
            std::printf(
                "  %4d pages a frame: mprotect %8.1f us (sys %8.1f), userfaultfd %8.1f us "
                "(sys %8.1f), %.2fx; deepest rollback in 16.7 ms %2d / %2d frames (15 back: "
                "%6.2f / %6.2f ms)\n",
                pages, m.cpu_us, m.sys_us, u.cpu_us, u.sys_us,
                m.cpu_us > 0 ? u.cpu_us / m.cpu_us : 0, m.deepest, u.deepest, m.depth_ms[15],
                u.depth_ms[15]);
        }
    }
} g_synthetic_summary;

// Also prints at exit. It is declared after g_synthetic_summary, so its tables come out before the
// synthetic game's.
struct Summary {
    ~Summary() {
        if (g_ns_per_page.empty()) {
            return;
        }
        // Reading a name that was not measured gives 0, so each ratio below tests its divisor
        // first and prints 0 instead of dividing.
        const double bare = g_ns_per_page["bare mprotect+SIGSEGV"];
        const double bare_uffd = g_ns_per_page["uffd-async+scan+shadow anonymous"];
        std::printf("\nfirst-write tracking, ns per page (ratio to the bare mprotect+SIGSEGV, "
                    "to the bare userfaultfd async + scan + shadow):\n");
        for (const auto& [name, ns] : g_ns_per_page) {
            std::printf("  %-40s %9.0f  %6.2fx  %6.2fx\n", name.c_str(), ns,
                        bare > 0 ? ns / bare : 0, bare_uffd > 0 ? ns / bare_uffd : 0);
        }
        for (const auto& [key, ns] : g_reprotect_ns) {
            std::printf("close and open with %5d dirty pages (%s): %8.1f us\n", key.second,
                        key.first.c_str(), ns / 1000);
        }
        for (const char* scheme : SCHEMES) {
            // Cost of tracking one window page for this scheme, used below as the price of
            // dirtying it again after a restore.
            const double fault =
                g_ns_per_page["engine " + std::string(scheme) + " window (both views)"];
            for (const int pages : {64, 256, 1024}) {
                int deepest = 0;
                for (const int depth : {1, 4, 8, 15}) {
                    const RestoreKey key{scheme, depth, pages};
                    const auto found = g_restore_ns.find(key);
                    // Combinations that were not run are passed over.
                    if (found == g_restore_ns.end()) {
                        continue;
                    }
                    // The restore plus re-simulating `depth` frames that each dirty `pages`
                    // pages (tracking only: the title's own frame work is far below this).
                    const double ms = (found->second + depth * pages * fault) / 1e6;
                    const double floor = g_restore_memcpy_ns[key];
                    std::printf("%s restore depth %2d x %4d pages: %7.2f ms (memcpy of the logged "
                                "pages %7.2f ms, %.2fx), with re-simulation %7.2f ms\n",
                                scheme, depth, pages, found->second / 1e6, floor / 1e6,
                                floor > 0 ? found->second / floor : 0, ms);
                    // The depths go upwards, so this ends at the largest measured one that fits,
                    // or at 0 when none does. Depths between the four measured ones are not
                    // considered.
                    if (ms <= 16.7) {
                        deepest = depth;
                    }
                }
                std::printf("%s: deepest measured rollback in 16.7 ms at %d pages a frame: %d "
                            "frames\n",
                            scheme, pages, deepest);
            }
        }
    }
} g_summary;

} // namespace
