// The link thread: it takes a waiting command, obeys it, runs the status pass and the hang
// watchdog every 50 ms, and at once when the launcher moves a command into place (the folder is
// watched), so that a command is answered without waiting for the next cycle.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/clock/clock.h"
#include "host/folder_watch/folder_watch.h"

#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/link_state.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace launcher_link {

namespace {

constexpr int64_t CYCLE_NS = 50'000'000;

// The command file moved aside and read; false when none waits or it cannot be read.
bool takeCommand(std::string& text) {
    const LinkState& link = state();
    const std::string taken = link.command_path + ".taken";
    if (std::rename(link.command_path.c_str(), taken.c_str()) != 0) {
        return false;
    }
    std::FILE* file = std::fopen(taken.c_str(), "rb");
    if (!file) {
        return false;
    }
    char bytes[COMMAND_MAX_BYTES];
    const size_t size = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    text = CommandText(bytes, size);
    return true;
}

// The thread's life: Stop asks it to end and waits until it has. Never destroyed, so that a
// thread still running at exit finds it.
struct ThreadControl {
    std::mutex lock;
    std::condition_variable signal;
    bool running = false;
    bool stop = false;
};

ThreadControl& control() {
    static ThreadControl* value = new ThreadControl;
    return *value;
}

bool stopping() {
    ThreadControl& c = control();
    std::lock_guard hold(c.lock);
    return c.stop;
}

// The pause before the next cycle: 50 ms, or until a command lands; false when the thread is
// asked to end. On the real clock: a test's manual clock moves the link's time readings, not
// its pace.
bool pause(host::folder_watch::FolderWatch& watch) {
    using Clock = std::chrono::steady_clock;
    constexpr int64_t STOP_CHECK_NS = 10'000'000;
    const auto next = Clock::now() + std::chrono::nanoseconds(CYCLE_NS);
    for (auto now = Clock::now(); now < next && !stopping(); now = Clock::now()) {
        const int64_t left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
        if (watch.Wait(std::min(left, STOP_CHECK_NS))) {
            break;
        }
    }
    return !stopping();
}

void thread() {
    diag::RegisterThread("link", nullptr);
    LinkState& link = state();
    {
        std::lock_guard guard(link.lock);
        SetStatus("booting");
    }
    // Without a watch the cycle alone takes commands, as before.
    const std::filesystem::path command(link.command_path);
    host::folder_watch::FolderWatch watch;
    if (!watch.Open(command.parent_path().string(), command.filename().string())) {
        logMessage(2, "link: the command folder cannot be watched; commands wait for the cycle");
    }
    do {
        std::string text;
        if (takeCommand(text)) {
            std::lock_guard guard(link.lock);
            logMessage(1, "link: command %s", text.c_str());
            Obey(ParseCommand(text));
        }
        {
            std::lock_guard guard(link.lock);
            StatusPass();
        }
        Watchdog();
    } while (pause(watch));
    // Its alternate signal stack goes with it: a thread must not end with one still set.
    diag::UnregisterThread();
    ThreadControl& c = control();
    std::lock_guard hold(c.lock);
    c.running = false;
    c.signal.notify_all();
}

} // namespace

int64_t NowNs() {
    return static_cast<int64_t>(host::clock::SteadyNs());
}

bool Start() {
    const char* net = launcherValue("NET");
    const char* command = launcherValue("CMD");
    const char* status = launcherValue("STATUS");
    if (!net || std::strcmp(net, "1") != 0 || !command || !status) {
        return false;
    }
    LinkState& link = state();
    link.command_path = command;
    link.status_path = status;
    link.active = true;
    GameAdapter::ReleaseHold();
    hooks::AddFrameStart(OnFrameStart);
    {
        ThreadControl& c = control();
        std::lock_guard hold(c.lock);
        c.running = true;
        c.stop = false;
    }
    std::thread(thread).detach();
    return true;
}

void Stop() {
    ThreadControl& c = control();
    std::unique_lock hold(c.lock);
    c.stop = true;
    c.signal.notify_all();
    c.signal.wait(hold, [&] { return !c.running; });
}

void OnFrameStart(uint64_t) {
    LinkState& link = state();
    if (!link.back_to_menu.exchange(false)) {
        return;
    }
    if (X86Context* context = hooks::CurrentFrameHook()) {
        logMessage(4, "link: back to the main menu");
        GameAdapter::BackToMainMenu(*context);
    }
}

} // namespace launcher_link
