#pragma once

// One process-wide handler for SIGSEGV, SIGBUS, SIGILL and SIGFPE that offers each fault to an
// ordered chain of handlers until one takes it; the rollback engine's goes first, the runtime's
// crash handler last. Also: SIGABRT, SIGINT/SIGTERM as a close request, thread stacks.

#include <cstdint>
#include <string>

namespace host::signals {

struct Fault {
    int signal = 0;
    int code = 0;            // si_code
    uintptr_t address = 0;   // faulting data address
    uintptr_t pc = 0;        // instruction address
    bool write = false;      // a page fault caused by a write
    void* context = nullptr; // the interrupted thread's ucontext
};

// True when the fault was dealt with and the thread may resume; false passes it on. Runs in
// signal context on the faulting thread.
using FaultHandler = bool (*)(const Fault& fault);

enum class Position { First, Last };

// Installs the process handler on first use; false when the host refused it or the chain is full.
bool AddFaultHandler(FaultHandler handler, Position position);
void RemoveFaultHandler(FaultHandler handler);

// SIGABRT: the handler gets the address abort was called from; it should not return.
void SetAbortHandler(void (*handler)(uintptr_t caller));

// SIGINT and SIGTERM set a flag the window thread polls instead of ending the process.
void CatchCloseSignals();
bool CloseRequested();

// An alternate signal stack for the calling thread, so a stack overflow can still be reported;
// released again before the thread ends.
void UseAlternateStack();
void ReleaseAlternateStack();

// Ends the process by `signal` with its default action (after a crash report).
[[noreturn]] void RaiseDefault(int signal);

// The calling thread's kernel thread id.
uint64_t ThreadId();

// Return addresses of the calling thread's stack.
int Backtrace(void** frames, int capacity);
// Return addresses of another thread of this process, interrupted for a moment; 0 on failure.
int ThreadBacktrace(uint64_t thread_id, void** frames, int capacity);

// The interrupted thread's general registers as text.
std::string RegisterText(const void* context);

} // namespace host::signals
