#include "runtime/shell/fatal.h"

#include <cstdlib>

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

void startFailure() {
    showMessage(editionInfo().tag, "The game failed to start, see the log in the logs folder.");
    flushLog();
    std::_Exit(EXIT_START_FAILURE);
}
