#pragma once

// A bare page-fault trap for tests and benchmarks of write tracking. The runtime's own fault
// handling (an ordered chain) belongs to the shell; this installs one handler and nothing else.

namespace host::memory {

// Called on SIGSEGV/SIGBUS with the faulting address, on the faulting thread, as a signal
// handler: it may only make async-signal-safe calls (Protect is one). Returning true resumes the
// faulting instruction; false lets the signal take its default action.
using FaultHandler = bool (*)(void* address);
bool InstallFaultTrap(FaultHandler handler);

} // namespace host::memory
