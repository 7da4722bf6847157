/*
 * Passes SIGSEGV and SIGBUS to one process-wide handler, and restores the default action when that
 * handler declines.
 */
#include "host/memory/fault_trap.h"

#include <atomic>
#include <signal.h>

namespace host::memory {
namespace {

std::atomic<FaultHandler> installed{nullptr};

void onFault(int signal, siginfo_t* info, void*) {
    const FaultHandler handler = installed.load();
    if (handler != nullptr && handler(info->si_addr)) {
        return;
    }
    // Returning runs the faulting instruction again, so it faults once more, this time under the
    // default action.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
}

} // namespace

bool InstallFaultTrap(FaultHandler handler) {
    // Stored before sigaction, so the first fault already finds it.
    installed.store(handler);
    struct sigaction action = {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSEGV, &action, nullptr) == 0 && sigaction(SIGBUS, &action, nullptr) == 0;
}

} // namespace host::memory
