#pragma once

// Crash, abort and hang diagnostics: log lines, and text reports in CrashDumps/ beside the
// program named "<window class>.yyyy.mm.dd_hh.mm.ss.<instance>.dmp".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/signals/signals.h"

struct X86Context;

namespace diag {

enum class ThreadKind { Host, Window, Game };

// What the calling thread is, for the "on %s" of crash lines (default: a host thread).
void SetThreadKind(ThreadKind kind);
// "a game thread", "the window thread" or "a host thread".
const char* ThreadKindText();
// The calling thread's kind and the name it registered under ("" when none); safe in a signal
// handler.
ThreadKind CurrentThreadKind();
const char* CurrentThreadName();

// Threads listed in thread dumps: a name, and the guest context when the thread runs guest code.
// A registered thread also gets an alternate signal stack, so its stack overflow is reported;
// it unregisters before it ends.
void RegisterThread(const char* name, const X86Context* context);
void UnregisterThread();

// The crash filter and abort handler of the first start-up step: the runtime's fault handler at
// the end of the fault chain, SIGABRT and std::terminate. Idempotent.
bool InstallCrashHandlers();

// Adds a fault handler to the chain; the rollback engine's goes first.
bool AddFaultHandler(host::signals::FaultHandler handler, host::signals::Position position);

// The common start-up of each edition's diag::Init (a static initialiser of the edition's part, so
// that hang-dump times count from the process start): makes sure the runtime's handler ends the
// chain and notes whether that worked, and starts the detached hang-dump thread for the seconds
// listed in the edition variable HANG_DUMP (comma-separated). Once per process.
void StartDiagnostics();
// Each edition's part defines its diagnostics start-up and runs it as a static initialiser.
void Init();

// Logs what StartDiagnostics noted, once the log is open.
void LogDiagnosticsState();

// The process's unhandled-fault filter: logs the header (when not yet written) and the crash line,
// writes the crash report, shows where the report and the log are, and ends the process by the
// fault's signal. Also reached by the fibers' crash filter.
[[noreturn]] void crashHandler(const host::signals::Fault& fault);

// Fills `text` with "module!symbol+offset" for a host code address, under the diagnostics lock.
void SymbolizeLocked(const void* address, char* text, size_t size);

// Reports go to CrashDumps/ beside the program, or to `folder` once set (tests).
void SetReportFolder(const std::filesystem::path& folder);

// Writes the report of a guest that cannot go on: `reason`, the calling thread's guest registers
// (when `context` is given), its host stack and every registered thread. The report's path, empty
// when it cannot be written.
std::filesystem::path WriteTrapReport(const char* reason, const X86Context* context);

// Logs and writes a dump of every registered thread with `reason`; the process goes on.
void DumpThreadsBecause(const char* reason);

// Parses "5, 10,30" into seconds; bad words are skipped.
std::vector<uint32_t> ParseHangDumpSeconds(const char* text);

// Watches the window thread's answers: the line comes once per hang, after `threshold_ms`.
class HangWatchdog {
public:
    explicit HangWatchdog(int64_t threshold_ms = 5000) : m_threshold_ms(threshold_ms) {}
    // Seconds to report when a hang has just passed the threshold, else 0.
    uint64_t Check(int64_t now_ms, int64_t last_answer_ms);

private:
    int64_t m_threshold_ms;
    int64_t m_reported_answer_ms = -1;
};

// Starts the watchdog thread over windowLastAnsweredMs().
void StartHangWatchdog();

} // namespace diag
