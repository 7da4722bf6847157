// The link thread: every 50 ms it takes a waiting command, obeys it, runs the status pass and the
// hang watchdog.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/clock/clock.h"

#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/link_state.h"
#include "runtime/shell/diag.h"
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

// One cycle's pause, on the real clock (a test's manual clock moves the link's time readings,
// not its pace); false when the thread is asked to end.
bool pause() {
    ThreadControl& c = control();
    std::unique_lock hold(c.lock);
    return !c.signal.wait_for(hold, std::chrono::nanoseconds(CYCLE_NS), [&] { return c.stop; });
}

void thread() {
    diag::RegisterThread("link", nullptr);
    LinkState& link = state();
    {
        std::lock_guard guard(link.lock);
        SetStatus("booting");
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
    } while (pause());
    ThreadControl& c = control();
    std::lock_guard hold(c.lock);
    c.running = false;
    c.signal.notify_all();
}

} // namespace

LinkState& state() {
    static LinkState value;
    return value;
}

int64_t NowNs() {
    return static_cast<int64_t>(host::clock::SteadyNs());
}

bool Start() {
    const char* net = std::getenv("BRUX_NET");
    const char* command = std::getenv("BRUX_CMD");
    const char* status = std::getenv("BRUX_STATUS");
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

bool IsActive() {
    return state().active;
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
