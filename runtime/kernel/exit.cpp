/*
 * Ends the process along one path: the first caller runs the installed callback, logs the code,
 * flushes the log and leaves. Both guest requests to leave end there with code 0, unless the
 * firmware handler does not return.
 */
#include "runtime/kernel/exit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/shell/log.h"

namespace kernel {
namespace {

std::atomic<BeforeExit> before_exit{nullptr};
std::atomic<ReturnToFirmwareHandler> firmware_handler{nullptr};
std::atomic<bool> exiting{false};

} // namespace

void Exit(int code) {
    // The exchange lets one caller through. The before-exit callback must not call Exit itself, as
    // it would sleep here on the thread that has to finish.
    if (exiting.exchange(true)) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    if (const BeforeExit callback = before_exit.load()) {
        callback();
    }
    logMessage(4, "Exit (%d)", code);
    flushLog();
    std::_Exit(code);
}

BeforeExit SetBeforeExit(BeforeExit callback) {
    return before_exit.exchange(callback);
}

ReturnToFirmwareHandler SetReturnToFirmwareHandler(ReturnToFirmwareHandler handler) {
    return firmware_handler.exchange(handler);
}

void ReturnToFirmware(uint32_t routine) {
    if (const ReturnToFirmwareHandler handler = firmware_handler.load()) {
        handler(routine);
    }
    logMessage(4, "the game asked to leave (HalReturnToFirmware %u)", routine);
    Exit(0);
}

void InitiateShutdown() {
    logMessage(4, "the game asked to shut down (HalInitiateShutdown)");
    Exit(0);
}

} // namespace kernel
