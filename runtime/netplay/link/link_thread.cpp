// The link thread: it takes a waiting command, obeys it, runs the status pass and the hang
// watchdog every 50 ms, and at once when the launcher moves a command into place (the folder is
// watched), so that a command is answered without waiting for the next cycle.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/folder_watch/folder_watch.h"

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
    for (;;) {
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
        // The next cycle starts after 50 ms, or as soon as a command lands.
        const int64_t next = NowNs() + CYCLE_NS;
        for (int64_t now = NowNs(); now < next; now = NowNs()) {
            if (watch.Wait(next - now)) {
                break;
            }
        }
    }
}

} // namespace

LinkState& state() {
    static LinkState value;
    return value;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    std::thread(thread).detach();
    return true;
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
