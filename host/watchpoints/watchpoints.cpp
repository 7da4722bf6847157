/*
 * Keeps the watches in one global table and turns signals on the writing thread into calls of one
 * handler; Start comes before any watch. A debug register watch reports from the SIGTRAP that
 * follows the write. A page watch takes two signals: OnPageFault notes the old values, opens the
 * page and sets the trap flag, then the SIGTRAP after the instruction closes the page, compares
 * and reports. Signal handlers read the table without a lock and go by each watch's atomic kind;
 * the mutex only keeps two adds apart.
 */
#include "host/watchpoints/watchpoints.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "host/memory/memory.h"

#ifndef TRAP_PERF
#define TRAP_PERF 6 // a perf event's synchronous SIGTRAP (Linux 5.13)
#endif

namespace host::watchpoints {

namespace {

constexpr uintptr_t PAGE = 4096;
constexpr long TRAP_FLAG = 0x100;

// The removed kinds let a late trap or fault still be recognised as ours; REMOVED_PAGES also says
// that the page may still be read-only.
enum Kind : int { NONE, DEBUG_REGISTERS, PAGES, REMOVED, REMOVED_PAGES };

struct Watch {
    std::atomic<int> kind{NONE};
    uint8_t* at = nullptr;
    uint32_t length = 0;
    uint8_t* alias = nullptr;
    // The value last seen. A debug register trap comes after the write, when memory no longer
    // holds the old value.
    std::atomic<uint64_t> shadow{0};
    std::vector<int> events; // one breakpoint per thread; set up before the kind is
};

Watch g_watches[MAX_WATCHES];
std::atomic<HitHandler> g_handler{nullptr};
struct sigaction g_previous_trap {};
std::mutex g_add_lock;

uintptr_t pageOf(const void* at) {
    // Clears the low 12 bits: 0x12345 lies on page 0x12000.
    return reinterpret_cast<uintptr_t>(at) & ~(PAGE - 1);
}

uint64_t readValue(const Watch& watch) {
    // A length below 8 fills the low bytes and leaves the rest zero, so values of one watch
    // compare as whole numbers.
    uint64_t value = 0;
    std::memcpy(&value, watch.at, watch.length);
    return value;
}

bool holds(const uint8_t* at, uint32_t length, uintptr_t address) {
    return at && address >= reinterpret_cast<uintptr_t>(at) &&
           address < reinterpret_cast<uintptr_t>(at) + length;
}

bool onPage(const Watch& watch, uintptr_t page) {
    return pageOf(watch.at) == page || (watch.alias && pageOf(watch.alias) == page);
}

// A thread's single step over a write to watched pages: the pages it opened and what the watches
// on them held before.
struct Step {
    bool active = false;
    uintptr_t pc = 0;
    uint32_t watches = 0; // bit per watch
    uint32_t written = 0; // watches whose bytes the fault named
    uint64_t old_values[MAX_WATCHES] = {};
    // Room for the page and the alias page of each watch.
    uintptr_t pages[2 * MAX_WATCHES] = {};
    uint32_t page_count = 0;
};
// One for each thread, since several threads may be stepping over their own writes at the same
// time.
thread_local Step t_step;

void report(uint32_t index, uint64_t old_value, uint64_t new_value, uintptr_t pc,
            const void* context) {
    if (const HitHandler handler = g_handler.load()) {
        handler({.watch = index,
                 .old_value = old_value,
                 .new_value = new_value,
                 .pc = pc,
                 .thread = host::signals::ThreadId(),
                 .context = context});
    }
}

bool anyPageWatchOn(uintptr_t page) {
    for (const Watch& watch : g_watches) {
        if (watch.kind.load() == PAGES && onPage(watch, page)) {
            return true;
        }
    }
    return false;
}

// The end of a single step: the pages close again and the watches whose bytes changed, or that
// the write named, report.
void finishStep(Step& step, const void* context) {
    for (uint32_t i = 0; i < step.page_count; ++i) {
        // A page whose last watch was removed during the step stays open.
        if (anyPageWatchOn(step.pages[i])) {
            host::memory::Protect(reinterpret_cast<uint8_t*>(step.pages[i]), PAGE,
                                  host::memory::Access::Read);
        }
    }
    for (uint32_t index = 0; index < MAX_WATCHES; ++index) {
        const uint32_t bit = 1u << index;
        Watch& watch = g_watches[index];
        if (!(step.watches & bit) || watch.kind.load() != PAGES) {
            continue;
        }
        const uint64_t now = readValue(watch);
        // The comparison catches a write that starts below the watched bytes: 8 bytes written at
        // 0x1000 change a 4-byte watch at 0x1004, but the fault names 0x1000. The written bit
        // catches a write that stores the value already there.
        if (now != step.old_values[index] || (step.written & bit)) {
            watch.shadow.store(now);
            report(index, step.old_values[index], now, step.pc, context);
        }
    }
    step = Step{};
}

void passOnTrap() {
    // SIGTRAP is blocked while onTrap runs, so the raised signal waits until it returns and then
    // meets the earlier action.
    sigaction(SIGTRAP, &g_previous_trap, nullptr);
    raise(SIGTRAP);
}

void onTrap(int, siginfo_t* info, void* context) {
    // The interrupted code may be about to read errno from a call of its own.
    const int saved_errno = errno;
    auto* uc = static_cast<ucontext_t*>(context);
    const uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    if (info->si_code == TRAP_PERF) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (uint32_t index = 0; index < MAX_WATCHES; ++index) {
            Watch& watch = g_watches[index];
            const int kind = watch.kind.load();
            // A trap already under way when the watch was removed is swallowed without a report;
            // passed on, it could end the process.
            if ((kind == DEBUG_REGISTERS || kind == REMOVED) &&
                reinterpret_cast<uintptr_t>(watch.at) == address) {
                if (kind == DEBUG_REGISTERS) {
                    const uint64_t now = readValue(watch);
                    // The trap comes after the write: the byte before is inside it.
                    report(index, watch.shadow.exchange(now), now, pc - 1, context);
                }
                errno = saved_errno;
                return;
            }
        }
    } else if (info->si_code == TRAP_TRACE && t_step.active) {
        // A repeated string instruction steps once per element: wait until it is done.
        if (pc != t_step.pc) {
            // Changes the saved flags, so stepping stops when the thread resumes.
            uc->uc_mcontext.gregs[REG_EFL] &= ~TRAP_FLAG;
            finishStep(t_step, context);
        }
        errno = saved_errno;
        return;
    }
    passOnTrap();
    errno = saved_errno;
}

long openBreakpoint(pid_t thread, const Watch& watch) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_BREAKPOINT;
    attr.bp_type = HW_BREAKPOINT_W;
    attr.bp_addr = reinterpret_cast<uintptr_t>(watch.at);
    attr.bp_len = watch.length;
    // A period of 1 traps at each write. With the kernel excluded, what a system call writes into
    // the range raises no trap.
    attr.sample_period = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // Threads started later carry it too; the trap is delivered to the writer itself.
    attr.inherit = 1;
    attr.sigtrap = 1;
    // The kernel refuses sigtrap without this: the new program would have no handler for the
    // signal.
    attr.remove_on_exec = 1;
    // The breakpoint follows the thread on whichever processor it runs.
    return syscall(SYS_perf_event_open, &attr, thread, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

std::vector<pid_t> processThreads() {
    std::vector<pid_t> threads;
    if (DIR* folder = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(folder)) {
            // Skips "." and ".."; the other names are thread ids.
            if (entry->d_name[0] != '.') {
                threads.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
            }
        }
        closedir(folder);
    }
    return threads;
}

void closeEvents(Watch& watch) {
    for (const int event : watch.events) {
        close(event);
    }
    watch.events.clear();
}

} // namespace

bool Start(HitHandler handler) {
    // Stored before the trap handler is installed, so that the first trap finds it.
    g_handler.store(handler);
    struct sigaction action {};
    action.sa_sigaction = onTrap;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGTRAP, &action, &g_previous_trap) == 0;
}

Added AddDebugRegisterWatch(uint32_t index, const Range& range, uint64_t current,
                            std::string* why) {
    std::lock_guard guard(g_add_lock);
    Watch& watch = g_watches[index];
    watch.at = range.at;
    watch.length = range.length;
    watch.alias = nullptr;
    watch.shadow.store(current);
    // Set after the fields it vouches for and before any breakpoint opens: a running thread may
    // trap at once, and onTrap must know the watch by then.
    watch.kind.store(DEBUG_REGISTERS);
    for (const pid_t thread : processThreads()) {
        const long event = openBreakpoint(thread, watch);
        if (event >= 0) {
            watch.events.push_back(static_cast<int>(event));
            continue;
        }
        // Taken at once, as closing the events may change errno. One thread without a breakpoint
        // undoes the whole watch, since its writes would go unseen.
        const int error = errno;
        if (error == ESRCH) {
            continue; // the thread ended meanwhile
        }
        watch.kind.store(NONE);
        closeEvents(watch);
        if (error == ENOSPC) {
            return Added::NoRoom;
        }
        if (why) {
            *why = std::strerror(error);
        }
        return Added::Unavailable;
    }
    return Added::Yes;
}

bool AddPageWatch(uint32_t index, const Range& range) {
    std::lock_guard guard(g_add_lock);
    Watch& watch = g_watches[index];
    watch.at = range.at;
    watch.length = range.length;
    watch.alias = range.alias;
    watch.shadow.store(readValue(watch));
    // Set before the page closes: a write right after that faults, and OnPageFault must find the
    // watch.
    watch.kind.store(PAGES);
    bool closed = host::memory::Protect(reinterpret_cast<uint8_t*>(pageOf(watch.at)), PAGE,
                                        host::memory::Access::Read);
    // The same bytes can be written through the alias, so its page closes too.
    if (closed && watch.alias) {
        closed = host::memory::Protect(reinterpret_cast<uint8_t*>(pageOf(watch.alias)), PAGE,
                                       host::memory::Access::Read);
    }
    if (!closed) {
        watch.kind.store(NONE);
    }
    return closed;
}

void ProtectPage(uint32_t index) {
    const Watch& watch = g_watches[index];
    if (watch.kind.load() != PAGES) {
        return;
    }
    host::memory::Protect(reinterpret_cast<uint8_t*>(pageOf(watch.at)), PAGE,
                          host::memory::Access::Read);
    if (watch.alias) {
        host::memory::Protect(reinterpret_cast<uint8_t*>(pageOf(watch.alias)), PAGE,
                              host::memory::Access::Read);
    }
}

void Remove(uint32_t index) {
    Watch& watch = g_watches[index];
    const int was = watch.kind.load();
    // Changed first, so reports stop before the breakpoints are disabled. The page stays as it is,
    // and OnPageFault opens it when a write comes.
    watch.kind.store(was == PAGES ? REMOVED_PAGES : REMOVED);
    if (was == DEBUG_REGISTERS) {
        // Disabling the first thread's event disables the copies the threads inherited.
        for (const int event : watch.events) {
            ioctl(event, PERF_EVENT_IOC_DISABLE, 0);
        }
    }
}

bool OnPageFault(const host::signals::Fault& fault) {
    // The pages stay readable, so a fault on a read belongs to another handler.
    if (fault.signal != SIGSEGV || !fault.write) {
        return false;
    }
    const uintptr_t page = fault.address & ~(PAGE - 1);
    uint32_t watches = 0;
    bool removed = false;
    for (uint32_t index = 0; index < MAX_WATCHES; ++index) {
        const Watch& watch = g_watches[index];
        const int kind = watch.kind.load();
        if ((kind != PAGES && kind != REMOVED_PAGES) || !onPage(watch, page)) {
            continue;
        }
        if (kind == PAGES) {
            // Watches 0 and 2 on the page give 0b101. A live watch outweighs a removed one on the
            // same page, which must then keep closing.
            watches |= 1u << index;
        } else {
            removed = true;
        }
    }
    if (watches == 0) {
        // A page whose watch ended opens for good at its next write.
        return removed && host::memory::Protect(reinterpret_cast<uint8_t*>(page), PAGE,
                                                host::memory::Access::ReadWrite);
    }
    Step& step = t_step;
    // One instruction can fault again before it completes, as when it writes across two watched
    // pages. The step goes on with the pc of its first fault.
    if (!step.active) {
        step.active = true;
        step.pc = fault.pc;
    }
    for (uint32_t index = 0; index < MAX_WATCHES; ++index) {
        const uint32_t bit = 1u << index;
        if (!(watches & bit)) {
            continue;
        }
        const Watch& watch = g_watches[index];
        // Read before the page opens, and once for each step: by a later fault, a repeated
        // instruction may have written part of the range.
        if (!(step.watches & bit)) {
            step.watches |= bit;
            step.old_values[index] = readValue(watch);
        }
        if (holds(watch.at, watch.length, fault.address) ||
            holds(watch.alias, watch.length, fault.address)) {
            step.written |= bit;
        }
    }
    bool known = false;
    // A page can fault twice in one step, when another thread finishing its own step closes it in
    // between.
    for (uint32_t i = 0; i < step.page_count; ++i) {
        known = known || step.pages[i] == page;
    }
    if (!known && step.page_count < 2 * MAX_WATCHES) {
        step.pages[step.page_count++] = page;
    }
    if (!host::memory::Protect(reinterpret_cast<uint8_t*>(page), PAGE,
                               host::memory::Access::ReadWrite)) {
        return false;
    }
    // Set in the saved flags: the write runs again on the open page, then the processor traps into
    // onTrap.
    static_cast<ucontext_t*>(fault.context)->uc_mcontext.gregs[REG_EFL] |= TRAP_FLAG;
    return true;
}

} // namespace host::watchpoints
