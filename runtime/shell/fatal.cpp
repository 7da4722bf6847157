#include "runtime/shell/fatal.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/window/window.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

void showMessage(const char* caption, const char* text) {
    if (host::window::IsHeadless()) {
        logMessage(4, "message: %s: %s", caption, text);
        return;
    }
    host::window::ShowError(caption, text);
}

void fatalError(const char* message, const char* reason) {
    logMessageUrgent(3, "crash: fatal at %s on %s", reason, diag::ThreadKindText());
    flushLog();
    host::window::RestoreDisplayMode();
    showMessage(editionInfo().title, message);
    flushLog();
    std::_Exit(EXIT_FATAL);
}

void guestTrap(const X86Context* context, const char* reason) {
    static std::atomic<bool> trapping{false};
    if (trapping.exchange(true)) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    logMessageUrgent(3, "%s", reason);
    flushLog();
    const std::filesystem::path report = diag::WriteTrapReport(reason, context);
    if (report.empty()) {
        logMessageUrgent(3, "diag: no crash report could be written");
    } else {
        logMessageUrgent(3, "diag: crash report written to %s", report.c_str());
    }
    // The fatal form, last: the launcher reads the last crash line with exit code 3.
    logMessageUrgent(3, "crash: fatal at %s on %s", reason, diag::ThreadKindText());
    flushLog();
    host::window::RestoreDisplayMode();
    showMessage(editionInfo().title, "The game stopped at a place the runtime cannot run.");
    flushLog();
    std::_Exit(EXIT_FATAL);
}

void startFailure() {
    showMessage(editionInfo().tag, "The game failed to start, see the log in the logs folder.");
    flushLog();
    std::_Exit(EXIT_START_FAILURE);
}
