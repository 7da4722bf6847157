// The hand-over to a new process when the game launches another image.

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "host/file_replace/file_replace.h"
#include "host/named_lock/named_lock.h"
#include "host/spawn/spawn.h"
#include "host/sysinfo/sysinfo.h"
#include "runtime/files/boot.h"
#include "runtime/files/disc_image.h"
#include "runtime/kernel/exit.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/handover.h"
#include "runtime/shell/instance_lock.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

namespace kernel {
namespace {

// Made on first use: subsystems may register from their static initialisers.
struct Hooks {
    std::mutex lock;
    std::vector<PreRelaunchHook> list;
};

Hooks& hooks() {
    // Allocated once and never freed, so the lock and the list stay valid for code that still runs
    // during static destruction.
    static Hooks* made = new Hooks;
    return *made;
}

bool writeLaunchFile(uint32_t page) {
    const auto* bytes =
        reinterpret_cast<const char*>(guest::ReadableBytes(page, LAUNCH_DATA_BYTES));
    // Null means the guest range is not readable; it is handled like a failed write, and the
    // caller then gives up the relaunch.
    if (bytes == nullptr ||
        host::file_replace::WriteWhole(LaunchFilePath().string(), bytes, LAUNCH_DATA_BYTES) != 0) {
        logMessage(3, "boot: launch.bin cannot be written");
        return false;
    }
    return true;
}

} // namespace

std::optional<std::string> FindRecompiledImage(const std::string& guest_path) {
    const std::string path = files::UpperAscii(guest_path);
    for (const EditionImage& image : editionInfo().images) {
        const std::string file = files::UpperAscii(image.file);
        // The file name is compared with the end of the path, both upper-cased. An empty name is
        // skipped because it would match every path.
        if (file.empty() || path.size() < file.size() ||
            path.compare(path.size() - file.size(), file.size(), file) != 0) {
            continue;
        }
        const size_t before = path.size() - file.size();
        // The name must start at a component boundary. For "B.XBE", the path "D:\B.XBE" gives
        // before = 3 with a backslash at 2, a match; "D:\AB.XBE" gives before = 4 with an A at 3,
        // no match.
        if (before == 0 || path[before - 1] == '\\' || path[before - 1] == ';') {
            return std::string(image.codeName);
        }
    }
    return std::nullopt;
}

std::string HandoverEventName(int64_t pid) {
    return handoverEventName(pid);
}

void AddPreRelaunchHook(PreRelaunchHook hook) {
    std::lock_guard guard(hooks().lock);
    hooks().list.push_back(hook);
}

// Comes back only on failure, with false; success ends in Exit(0). The image is looked up first,
// so a path that no image serves runs no hook and writes no file.
bool Relaunch(const std::string& launch_path, uint32_t launch_page) {
    const std::optional<std::string> code = FindRecompiledImage(launch_path);
    if (!code) {
        logMessage(3, "boot: no translated image serves %s", launch_path.c_str());
        return false;
    }
    {
        // The lock is held while the hooks run, so a hook must not call AddPreRelaunchHook: the
        // mutex is not recursive. The hooks have already run when a later step fails and the game
        // goes on.
        std::lock_guard guard(hooks().lock);
        for (const PreRelaunchHook hook : hooks().list) {
            hook();
        }
    }
    // Page 0 means there is no launch data. Otherwise the file is written in full before the new
    // process starts.
    if (launch_page != 0 && !writeLaunchFile(launch_page)) {
        return false;
    }
    logMessage(4, "relaunching into %s", launch_path.c_str());
    flushLog();
    // Every image of an edition is served by this program; its game code is the image's library.
    std::vector<std::string> argv = {host::sysinfo::ExecutablePath().string(), "--relaunched",
                                     "--autostart"};
    if (instanceNumber() != 0) {
        argv.push_back("--instance");
        argv.push_back(std::to_string(instanceNumber()));
    }
    std::string error;
    // The new process takes over this one's instance lock, so no other start slips in between.
    host::spawn::StartOptions options;
    options.pass = instanceLockDescriptor();
    options.pass_as = HANDOVER_LOCK_DESCRIPTOR;
    const int64_t child = host::spawn::Start(
        argv, {}, host::sysinfo::ExecutablePath().parent_path(), &error, options);
    if (child < 0) {
        logMessage(3, "boot: the new process cannot start: %s", error.c_str());
        return false;
    }
    // The event is named after the child's process id, so it can be created only once the child
    // has been started.
    const std::string event = HandoverEventName(child);
    host::named_lock::CreateEvent(event);
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(HANDOVER_WAIT_SECONDS);
    while (!host::named_lock::EventSignalled(event)) {
        if (std::chrono::steady_clock::now() > give_up) {
            logMessage(3, "boot: the new process did not take over within %u s",
                       HANDOVER_WAIT_SECONDS);
            // A timeout is logged but not treated as a failure: the child is already running, so
            // this process still removes the event and exits.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host::named_lock::RemoveEvent(event);
    Exit(0);
}

} // namespace kernel
