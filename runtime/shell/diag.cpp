/*
 * Turns faults, aborts, uncaught exceptions, guest traps and hangs into log lines and, for faults,
 * traps and timed dumps, text reports. Threads enter themselves in a shared list that trap and
 * hang reports walk; a fault report shows just the faulting thread's stack. StartDiagnostics
 * installs the handlers and then starts the timed dumps, while the hang watchdog is started
 * separately and writes log lines alone. Trap and hang reports hold one recursive lock from
 * opening the file to closing it. The crash path ends the process, but the dump and trap writers
 * return to their caller.
 */
#include "runtime/shell/diag.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "host/dynlib/dynlib.h"
#include "host/window/window.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "runtime/shell/system_header.h"
#include "runtime/shell/window.h"
#include "runtime/shell/x86_context.h"
#include "runtime/training/edition_info.h"

namespace diag {

namespace {

constexpr int MAX_FRAMES = 64;
constexpr size_t SYMBOL_CHARS = 256;

// A thread that never calls SetThreadKind counts as a host thread. Being thread-local, the kind
// can be read on a crash path without a lock.
thread_local ThreadKind t_kind = ThreadKind::Host;
// A plain array needs no constructor or destructor, so a signal handler can read it at any point
// of the thread's life. Names longer than 31 characters are cut here, while the list entry keeps
// them whole.
thread_local char t_name[32] = "";

// `context` is borrowed, not owned: dumps made on other threads read through it, so it must stay
// valid until the thread unregisters. It is null for a thread without guest code.
struct ThreadEntry {
    uint64_t id;
    std::string name;
    const X86Context* context;
};
struct ThreadList {
    std::mutex lock;
    std::vector<ThreadEntry> entries;
};

// Never destroyed: threads still running while the process ends register and unregister.
ThreadList& threadList() {
    static ThreadList* list = new ThreadList;
    return *list;
}

// Recursive because WriteTrapReport and DumpThreadsBecause hold it while writeFrames calls
// SymbolizeLocked, which tries the same lock on the same thread.
std::recursive_mutex& diagnosticsLock() {
    static std::recursive_mutex lock;
    return lock;
}

const char* kindText(ThreadKind kind) {
    switch (kind) {
    case ThreadKind::Game:
        return "a game thread";
    case ThreadKind::Window:
        return "the window thread";
    // Leaves the switch for the shared return, so a value outside the enum also yields a usable
    // string.
    case ThreadKind::Host:
        break;
    }
    return "a host thread";
}

// A Windows-style exception code for a fault signal, as the launcher's crash reader expects.
uint32_t exceptionCode(int signal, int code) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return 0xC0000005; // access violation
    case SIGILL:
        // A privileged instruction has a code of its own; the other SIGILL causes share one.
        return code == ILL_PRVOPC ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        // Takes the remaining SIGFPE causes, such as an invalid floating-point operation.
        default:
            return 0xC0000090;
        }
    default:
        // Keeps the signal number readable in the low bits: SIGTRAP, 5 on Linux, gives 0xE0000005.
        return 0xE0000000u | static_cast<uint32_t>(signal);
    }
}

// Guards the path behind setFolder(). A std::mutex is constant-initialised, so it can be locked
// while other statics are still being constructed.
std::mutex g_folder_lock;

// Made on first use: the hang dumps may start during static initialisation.
std::filesystem::path& setFolder() {
    static std::filesystem::path* folder = new std::filesystem::path;
    return *folder;
}

std::filesystem::path reportFolder() {
    std::lock_guard guard(g_folder_lock);
    // An empty path means no override, so setting an empty folder brings the default back. The
    // path is copied out while the lock is held.
    return setFolder().empty() ? exeFolder() / "CrashDumps" : setFolder();
}

std::filesystem::path reportPath() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The instance keeps two processes that crash in the same second apart.
    char name[160];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: a tm_mon of 0 prints as 01.
    // A result longer than 159 characters is cut.
    std::snprintf(name, sizeof name, "%s.%04u.%02u.%02u_%02u.%02u.%02u.%u.dmp",
                  editionInfo().windowClass, unsigned(local.tm_year + 1900),
                  unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
                  unsigned(local.tm_min), unsigned(local.tm_sec), unsigned(instanceNumber()));
    return reportFolder() / name;
}

void writeFrames(std::FILE* out, void* const* frames, int count) {
    char text[SYMBOL_CHARS];
    for (int i = 0; i < count; ++i) {
        SymbolizeLocked(frames[i], text, sizeof text);
        std::fprintf(out, "  #%02d %p %s\n", i, frames[i], text);
    }
}

void writeThreads(std::FILE* out) {
    std::vector<ThreadEntry> threads;
    {
        ThreadList& list = threadList();
        // Tries the lock without waiting, so a dump cannot hang on a thread stopped inside
        // registration. When the lock is taken the copy stays empty, so a report without thread
        // lines does not prove that none were registered.
        std::unique_lock guard(list.lock, std::try_to_lock);
        if (guard.owns_lock()) {
            threads = list.entries;
        }
    }
    // Works on the copy with the list unlocked, so threads can register and unregister during the
    // slow backtraces.
    for (const ThreadEntry& thread : threads) {
        std::fprintf(out, "thread %llu \"%s\"", static_cast<unsigned long long>(thread.id),
                     thread.name.c_str());
        if (thread.context) {
            const X86Context& c = *thread.context;
            std::fprintf(out, " last indirect call %08X, esp %08X, ebp %08X, eax %08X",
                         c.last_indirect_target, c.esp, c.ebp, c.eax);
        }
        std::fprintf(out, "\n");
        void* frames[MAX_FRAMES];
        const int count = host::signals::ThreadBacktrace(thread.id, frames, MAX_FRAMES);
        writeFrames(out, frames, count);
    }
}

// Opens a new report file, or null when the folder cannot be made.
std::FILE* openReport(std::filesystem::path& path) {
    // The path is filled in even when opening fails, so callers must not take a non-empty path as
    // proof of a report.
    path = reportPath();
    std::error_code error;
    // The error is dropped on purpose: if the folder is missing, fopen fails and reports that
    // through its null result.
    std::filesystem::create_directories(path.parent_path(), error);
    // Appends because names resolve to whole seconds: two reports of one process within the same
    // second share a file, and the later must not erase the earlier.
    return std::fopen(path.c_str(), "a");
}

// Fits crashHandler to the handler signature. Nothing is returned because crashHandler does not
// come back.
bool runtimeFaultHandler(const host::signals::Fault& fault) {
    crashHandler(fault);
}

// Logs only: it writes no report and does not end the process itself, but returns to the signal
// layer that called it.
void onAbort(uintptr_t caller) {
    char where[SYMBOL_CHARS];
    SymbolizeLocked(reinterpret_cast<const void*>(caller), where, sizeof where);
    logSystemHeader();
    logMessageUrgent(3, "crash: abort at %s on %s", where, ThreadKindText());
    flushLog();
}

void onTerminate() {
    std::string where = "std::terminate";
    // The pointer is null when terminate was called with no exception in flight, for example by
    // destroying a joinable std::thread. Otherwise rethrowing is the way to reach the exception's
    // text.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            where += std::string(" (") + error.what() + ")";
        } catch (...) {
            where += " (unknown exception)";
        }
    }
    logSystemHeader();
    logMessageUrgent(3, "crash: abort at %s on %s", where.c_str(), ThreadKindText());
    flushLog();
    // A terminate handler must not return. Raising the signal with its default action, rather than
    // calling abort, keeps onAbort from logging a second crash line.
    host::signals::RaiseDefault(SIGABRT);
}

void startHangDumps(std::vector<uint32_t> seconds) {
    if (seconds.empty()) {
        return;
    }
    // The list is captured by copy because the detached thread outlives this call.
    std::thread([seconds] {
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t at : seconds) {
            // Each time counts from the one start, so a slow dump does not push back the later
            // ones. With 5, 10 and 30, the last is due 30 s after the start, not 45. A time
            // already past is dumped at once.
            std::this_thread::sleep_until(start + std::chrono::seconds(at));
            char reason[64];
            std::snprintf(reason, sizeof reason, "hang dump at %u s", at);
            DumpThreadsBecause(reason);
        }
    }).detach();
}

} // namespace

void SetThreadKind(ThreadKind kind) {
    t_kind = kind;
}

const char* ThreadKindText() {
    return kindText(t_kind);
}

ThreadKind CurrentThreadKind() {
    return t_kind;
}

const char* CurrentThreadName() {
    return t_name;
}

// Must run on the thread being registered, since the id, the name and the alternate stack all
// belong to the caller. A null name is stored as an empty one.
void RegisterThread(const char* name, const X86Context* context) {
    host::signals::UseAlternateStack();
    std::snprintf(t_name, sizeof t_name, "%s", name ? name : "");
    const uint64_t id = host::signals::ThreadId();
    ThreadList& list = threadList();
    std::lock_guard guard(list.lock);
    for (ThreadEntry& entry : list.entries) {
        // Registering again replaces the entry, which keeps one entry for each id and lets a
        // thread change its name or context.
        if (entry.id == id) {
            entry = {id, name ? name : "", context};
            return;
        }
    }
    list.entries.push_back({id, name ? name : "", context});
}

void UnregisterThread() {
    t_name[0] = 0;
    const uint64_t id = host::signals::ThreadId();
    {
        ThreadList& list = threadList();
        std::lock_guard guard(list.lock);
        // The entry goes before the alternate stack is released, and the list lock is dropped in
        // between. Without an entry for this id, nothing is erased.
        std::erase_if(list.entries, [id](const ThreadEntry& entry) { return entry.id == id; });
    }
    host::signals::ReleaseAlternateStack();
}

bool AddFaultHandler(host::signals::FaultHandler handler, host::signals::Position position) {
    return host::signals::AddFaultHandler(handler, position);
}

// The result tells only whether the fault handler was added; the abort and terminate handlers are
// set either way. The alternate stack covers the calling thread alone, as other threads get theirs
// in RegisterThread.
bool InstallCrashHandlers() {
    host::signals::UseAlternateStack();
    host::signals::SetAbortHandler(onAbort);
    std::set_terminate(onTerminate);
    return host::signals::AddFaultHandler(runtimeFaultHandler, host::signals::Position::Last);
}

// Constant-initialised, so a StartDiagnostics call from another file's static initialiser is not
// overwritten later. State 0 lets the log tell "never started" from "failed".
std::atomic<int> g_diagnostics_state{0}; // 0 not started, 1 handler installed, 2 not installed

void StartDiagnostics() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_diagnostics_state = InstallCrashHandlers() ? 1 : 2;
        // An unset variable gives null, which parses to an empty list and starts no thread.
        startHangDumps(ParseHangDumpSeconds(envValue("HANG_DUMP")));
    });
}

void LogDiagnosticsState() {
    const int state = g_diagnostics_state.load();
    logMessage(state == 1 ? 4 : 3, "diag: fault handler %s",
               state == 1   ? "installed"
               : state == 2 ? "could not be installed"
                            : "not installed: the edition did not start its diagnostics");
}

void crashHandler(const host::signals::Fault& fault) {
    static std::atomic<bool> crashing{false};
    // The exchange returns the old value, so just the first caller sees false and goes on to
    // report.
    if (crashing.exchange(true)) {
        // A second fault while reporting: end at once.
        host::signals::RaiseDefault(fault.signal);
    }
    logSystemHeader();
    host::dynlib::AddressInfo where;
    const bool known = host::dynlib::Describe(reinterpret_cast<const void*>(fault.pc), where);
    const uint32_t code = exceptionCode(fault.signal, fault.code);
    // With a known module the offset counts from its base: pc 0x401234 in a module at 0x400000
    // prints as module+1234, and without one as unknown+401234. The line is flushed before the
    // report is tried, so it survives if a later step fails.
    logMessageUrgent(
        3, "crash: %08lX at %s+%llX on %s", static_cast<unsigned long>(code),
        known ? where.module.c_str() : "unknown",
        static_cast<unsigned long long>(known ? fault.pc - where.module_base : fault.pc),
        ThreadKindText());
    flushLog();
    std::filesystem::path path;
    if (std::FILE* out = openReport(path)) {
        std::fprintf(out, "crash: %08X (signal %d, code %d) at %p, data address %p%s\n", code,
                     fault.signal, fault.code, reinterpret_cast<void*>(fault.pc),
                     reinterpret_cast<void*>(fault.address), fault.write ? " (write)" : "");
        std::fprintf(out, "thread: %s\n%s", ThreadKindText(),
                     host::signals::RegisterText(fault.context).c_str());
        void* frames[MAX_FRAMES];
        writeFrames(out, frames, host::signals::Backtrace(frames, MAX_FRAMES));
        std::fclose(out);
        logMessageUrgent(3, "crash: report written to %s", path.c_str());
        flushLog();
    } else {
        // openReport has already set the path, so it is cleared to make crashText say that the
        // report is missing.
        path.clear();
    }
    host::window::RestoreDisplayMode();
    showCrashMessage(crashText("The game stopped: it crashed.", path));
    flushLog();
    host::signals::RaiseDefault(fault.signal);
}

void SymbolizeLocked(const void* address, char* text, size_t size) {
    if (!text || size == 0) {
        return;
    }
    // Never waits: the fault may have stopped the lock's holder, and waiting would hang the crash
    // report. The lookup goes on whether or not the lock was obtained.
    std::unique_lock guard(diagnosticsLock(), std::try_to_lock);
    host::dynlib::AddressInfo info;
    if (!host::dynlib::Describe(address, info)) {
        std::snprintf(text, size, "%p", address);
        return;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // Offsets count from the nearest known point. Address 0x5010 with a symbol at 0x5000 gives
    // module!symbol+10; without a symbol, in a module at 0x4000, it gives module+1010. Long texts
    // are cut to `size`.
    if (!info.symbol.empty()) {
        std::snprintf(text, size, "%s!%s+%llX", info.module.c_str(), info.symbol.c_str(),
                      static_cast<unsigned long long>(at - info.symbol_address));
    } else {
        std::snprintf(text, size, "%s+%llX", info.module.c_str(),
                      static_cast<unsigned long long>(at - info.module_base));
    }
}

void SetReportFolder(const std::filesystem::path& folder) {
    std::lock_guard guard(g_folder_lock);
    setFolder() = folder;
}

std::filesystem::path WriteTrapReport(const char* reason, const X86Context* context) {
    // Waits for the lock, unlike the lookup, so that two reports sharing a file name are not
    // interleaved.
    std::lock_guard guard(diagnosticsLock());
    std::filesystem::path path;
    std::FILE* out = openReport(path);
    if (!out) {
        return {};
    }
    std::fprintf(out, "trap: %s\nthread: %s\n", reason, ThreadKindText());
    if (context) {
        const X86Context& c = *context;
        std::fprintf(out,
                     "guest registers: eax %08X ecx %08X edx %08X ebx %08X esp %08X ebp %08X "
                     "esi %08X edi %08X eflags %08X fs %08X, last indirect call %08X\n",
                     c.eax, c.ecx, c.edx, c.ebx, c.esp, c.ebp, c.esi, c.edi, c.eflags, c.fs_base,
                     c.last_indirect_target);
    } else {
        std::fprintf(out, "guest registers: none (not a guest thread)\n");
    }
    std::fprintf(out, "host stack:\n");
    void* frames[MAX_FRAMES];
    writeFrames(out, frames, host::signals::Backtrace(frames, MAX_FRAMES));
    std::fprintf(out, "threads:\n");
    writeThreads(out);
    std::fclose(out);
    return path;
}

void DumpThreadsBecause(const char* reason) {
    std::lock_guard guard(diagnosticsLock());
    std::filesystem::path path;
    std::FILE* out = openReport(path);
    if (!out) {
        logMessage(3, "hang: %s; cannot write a report", reason);
        return;
    }
    std::fprintf(out, "threads dumped because %s\n", reason);
    writeThreads(out);
    std::fclose(out);
    logMessage(3, "hang: %s; threads dumped to %s", reason, path.c_str());
}

std::vector<uint32_t> ParseHangDumpSeconds(const char* text) {
    std::vector<uint32_t> seconds;
    constexpr unsigned long MAX_SECONDS = 24ul * 3600;
    for (const char* word = text; word && *word;) {
        char* stop = nullptr;
        const unsigned long value = std::strtoul(word, &stop, 10);
        const char* rest = stop;
        while (*rest == ' ' || *rest == '\t') {
            ++rest;
        }
        // Accepts a word only if digits were read and nothing but blanks follows them. The limit
        // of 86400 also rejects overflow, which strtoul returns as its maximum, and "-1", which it
        // wraps to a huge value. So "5, 10x,30" gives 5 and 30.
        const bool number = stop != word && (*rest == ',' || *rest == 0) && value <= MAX_SECONDS;
        if (number) {
            seconds.push_back(static_cast<uint32_t>(value));
        }
        // Searches from the start of the word, so a bad word is skipped as a whole up to its
        // comma.
        const char* comma = std::strchr(word, ',');
        word = comma ? comma + 1 : nullptr;
    }
    // The dump thread sleeps through the times in order; unsorted, "30,5" would make the 5 s dump
    // at 30 s. Duplicates stay and dump twice.
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

uint64_t HangWatchdog::Check(int64_t now_ms, int64_t last_answer_ms) {
    // The last answer's time identifies a hang. With a threshold of 5000 and an answer at 10000, a
    // check at 15000 returns 5 and one at 15500 returns 0; a new answer at 16000 allows another
    // report from 21000 on.
    if (now_ms - last_answer_ms < m_threshold_ms || last_answer_ms == m_reported_answer_ms) {
        return 0;
    }
    m_reported_answer_ms = last_answer_ms;
    // Whole seconds, rounded down. The default threshold keeps this at 5 or more, so 0 is free to
    // mean nothing to report.
    return static_cast<uint64_t>((now_ms - last_answer_ms) / 1000);
}

void StartHangWatchdog() {
    std::thread([] {
        HangWatchdog watchdog;
        for (;;) {
            // Polling twice a second delays a report by about half a second at most beyond the
            // threshold.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Check subtracts the two times, so this must be the same clock and unit that
            // windowLastAnsweredMs uses.
            const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            if (const uint64_t seconds = watchdog.Check(now, windowLastAnsweredMs())) {
                logMessage(3,
                           "hang: the game window has not answered for %lu s (Windows shows it "
                           "as not responding)",
                           static_cast<unsigned long>(seconds));
            }
        }
    }).detach();
}

} // namespace diag
