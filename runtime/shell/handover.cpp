/*
 * Decides when the main window first appears and tells a waiting previous process about it.
 * checkHandover sets a pending flag if that process has made an event named after this process's
 * id. While the flag is set, closeSplashOnFirstFrame leaves the window hidden, and finishHandover
 * later shows it and signals the event. Atomic exchanges on the flags let only one caller do each
 * step.
 */
#include "runtime/shell/handover.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "host/named_lock/named_lock.h"
#include "host/sysinfo/sysinfo.h"
#include "host/window/splash.h"
#include "host/window/window.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/shell/window.h"
#include "runtime/training/edition_info.h"

namespace {

std::atomic<bool> g_pending{false};
std::atomic<bool> g_splash_closed{false};
void* g_splash = nullptr; // window thread only

void showMainWindow() {
    host::window::Post({WM_SHOW_MAIN_WINDOW, 0, 0});
}

} // namespace

std::string handoverEventName(long long pid) {
    return std::string("Local\\") + editionInfo().windowClass + "Handover-" + std::to_string(pid);
}

void checkHandover(std::chrono::milliseconds wait) {
    if (!commandLine().relaunched) {
        return;
    }
    const std::string name = handoverEventName(host::sysinfo::ProcessId());
    const auto give_up = std::chrono::steady_clock::now() + wait;
    // The event is looked for before the clock is read, so even a wait of zero makes one attempt.
    while (!host::named_lock::EventExists(name)) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_pending = true;
}

bool handoverPending() {
    return g_pending.load();
}

void finishHandover() {
    if (!g_pending.exchange(false)) {
        return;
    }
    // The request to show the window is posted before the signal, so the previous process is not
    // told earlier.
    showMainWindow();
    const std::string name = handoverEventName(host::sysinfo::ProcessId());
    if (!host::named_lock::SignalEvent(name)) {
        logMessage(3, "boot: cannot signal the hand-over event %s", name.c_str());
    }
}

void showSplash() {
    if (commandLine().relaunched || host::window::IsHeadless()) {
        return;
    }
    for (const char* extension : {".png", ".jpg", ".bmp"}) {
        const auto picture = exeFolder() / (std::string(editionInfo().splashName) + extension);
        if (std::filesystem::exists(picture)) {
            g_splash = host::window::ShowSplash(picture.string(), editionInfo().title);
            if (!g_splash) {
                logMessage(3, "window: cannot show the splash %s", picture.c_str());
            }
            // The first picture found ends the search, even if it could not be shown.
            return;
        }
    }
}

void closeSplashWindow() {
    host::window::CloseSplash(g_splash);
    g_splash = nullptr;
}

void closeSplashOnFirstFrame() {
    if (g_splash_closed.exchange(true)) {
        return;
    }
    if (!handoverPending()) {
        showMainWindow();
    }
}
