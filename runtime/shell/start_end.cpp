/*
 * Ends the process while start-up is blocked: a watcher thread polls for a close signal and leaves
 * through _Exit, which runs no destructors or atexit handlers, so tools, log and display mode are
 * dealt with by hand first.
 */
#include "runtime/shell/start_end.h"

#include <chrono>
#include <cstdlib>

#include "host/signals/signals.h"
#include "host/window/window.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "runtime/shell/prepare.h"

namespace {

constexpr std::chrono::milliseconds POLL{20};

} // namespace

void endStartup(const char* why) {
    prepare::EndRunningTools();
    logMessage(4, "shell: ended during start-up: %s", why);
    flushLog();
    host::window::RestoreDisplayMode();
    std::_Exit(EXIT_START_FAILURE);
}

StartupCloseWatch::StartupCloseWatch() {
    m_thread = std::thread([this] {
        while (!m_stop.load()) {
            if (host::signals::CloseRequested()) {
                endStartup("a close signal (SIGINT or SIGTERM) arrived");
            }
            std::this_thread::sleep_for(POLL);
        }
    });
}

StartupCloseWatch::~StartupCloseWatch() {
    // The flag must come before the join, which then waits about one poll.
    m_stop = true;
    m_thread.join();
}
