#include "runtime/shell/runtime_main.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "host/signals/signals.h"
#include "host/sysinfo/sysinfo.h"
#include "host/window/splash.h"
#include "host/window/window.h"
#include "runtime/devices/input/ports.h"
#include "runtime/files/boot.h"
#include "runtime/files/game_location.h"
#include "runtime/gpu/capture_flags.h"
#include "runtime/kernel/clock.h"
#include "runtime/kernel/exit.h"
#include "runtime/kernel/exports.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/env.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/handover.h"
#include "runtime/shell/instance_lock.h"
#include "runtime/shell/log.h"
#include "runtime/shell/prepare.h"
#include "runtime/shell/settings.h"
#include "runtime/shell/start_end.h"
#include "runtime/shell/startup.h"
#include "runtime/shell/window.h"
#include "runtime/training/edition_info.h"

namespace {

bool headlessWanted() {
    const char* value = switchValue("HEADLESS");
    return value && *value && std::string(value) != "0";
}

// The player's answer to "start now?" given with a gamepad while the code was being built.
enum class PadAnswer { None, Start, Quit };

constexpr uint32_t MENU_SOUTH = 0x1000;
constexpr uint32_t MENU_EAST = 0x2000;

// Runs one preparation on a thread of its own; with a display the window thread shows its
// progress meanwhile. The caller watches for close signals.
bool prepareWithProgress(prepare::Job& job, bool& built, PadAnswer& answer) {
    std::mutex lock;
    bool building = false;
    double fraction = 0;
    std::string step;
    job.progress = [&](double done, const char* name) {
        std::lock_guard guard(lock);
        building = true;
        fraction = done;
        step = name;
    };
    std::atomic<bool> finished{false};
    bool ok = false;
    std::thread worker([&] {
        ok = prepare::PrepareGameCode(job, &built);
        finished = true;
    });
    void* window = nullptr;
    while (!finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard guard(lock);
        // Only a real build gets a window, not the check of an up-to-date library.
        if (!window && building) {
            window = host::window::CreateProgressWindow(std::string(editionInfo().title) +
                                                        " - preparing the game code");
        }
        if (!host::window::UpdateProgressWindow(window, fraction, step)) {
            endStartup("the preparation window was closed");
        }
        // South starts the game once it is ready, east ends instead: the pad answers ahead.
        const uint32_t buttons = input::MenuButtons();
        if (buttons & MENU_SOUTH) {
            answer = PadAnswer::Start;
        } else if (buttons & MENU_EAST) {
            answer = PadAnswer::Quit;
        }
    }
    worker.join();
    host::window::DestroyProgressWindow(window);
    return ok;
}

// Prepares, loads and binds the game code of every image the edition lists.
bool prepareGameCode(const std::filesystem::path& game_folder, bool& built_any, PadAnswer& answer) {
    const EditionInfo& edition = editionInfo();
    bool loaded = false;
    built_any = false;
    // A disc's executables are copied there for the translator.
    if (!prepare::MakeWorkFolder(exeFolder() / "compiler" / "work")) {
        return false;
    }
    for (const EditionImage& image : edition.images) {
        // From a disc image the translator gets a copy of the image file.
        const std::filesystem::path xbe =
            files::GameFileOnHost(image.file, exeFolder() / "compiler" / "work" /
                                                  (std::string(image.codeName) + "-image"));
        if (xbe.empty()) {
            continue;
        }
        prepare::Job job;
        job.program = host::sysinfo::ExecutablePath();
        job.xbe = xbe;
        job.code_name = image.codeName;
        job.lock_name = std::string(edition.windowClass) + "-GameCode";
        bool built = false;
        if (!prepareWithProgress(job, built, answer)) {
            return false;
        }
        built_any = built_any || built;
        // The first image is the one that boots.
        if (!loaded) {
            std::string why;
            const auto library = exeFolder() / (std::string(image.codeName) + ".so");
            if (!gamecode::Load(library, why)) {
                logMessage(3, "gamecode: %s cannot be used: %s", library.c_str(), why.c_str());
                return false;
            }
            loaded = true;
        }
    }
    if (!loaded) {
        logMessage(3, "gamecode: no image of this edition was found in %s", game_folder.c_str());
    }
    return loaded;
}

// XBE_TEST_HANG_WINDOW=N makes the window thread stop answering for N seconds (default 7).
void provokeHangWhenAsked() {
    const char* value = switchValue("TEST_HANG_WINDOW");
    if (!value || !*value) {
        return;
    }
    long seconds = std::strtol(value, nullptr, 10);
    if (seconds <= 0 || seconds > 600) {
        seconds = 7;
    }
    host::window::Post({WM_TEST_HANG, static_cast<uint64_t>(seconds), 0});
}

} // namespace

int runtimeMain(int argc, char** argv) {
    // 1. Crash filter and abort handler, the command line.
    diag::SetThreadKind(diag::ThreadKind::Window);
    kernel::SetBeforeExit([] { host::window::RestoreDisplayMode(); });
    diag::RegisterThread("main", nullptr);
    diag::InstallCrashHandlers();
    host::signals::CatchCloseSignals();
    const CommandLine line = parseCommandLine(argc, argv);
    setCommandLine(line);
    host::window::Init(headlessWanted());

    // 2. The log, the settings, the edition's start-up callback. A second process of the same
    // instance leaves the first one's log and files alone.
    const EditionInfo& edition = editionInfo();
    int lock_error = 0;
    const InstanceLock lock = takeInstanceLock(line.instance, line.relaunched, lock_error);
    const std::string log_name = edition.logName + instanceFileSuffix(line.instance);
    if (lock == InstanceLock::HeldElsewhere) {
        openLog(exeFolder() / "logs", log_name, true);
        char text[96];
        std::snprintf(text, sizeof text,
                      "instance %u of this game is already running in this folder", line.instance);
        logMessage(3, "shell: %s", text);
        showMessage(edition.tag, text);
        flushLog();
        return EXIT_START_FAILURE;
    }
    openLog(exeFolder() / "logs", log_name, line.relaunched);
    if (lock == InstanceLock::Failed) {
        logMessage(3, "shell: cannot use the instance lock %s: %s",
                   instanceLockPath(line.instance).c_str(),
                   std::generic_category().message(lock_error).c_str());
    }
    for (const std::string& problem : line.problems) {
        logMessage(3, "shell: %s", problem.c_str());
    }
    loadSettings(settingsPath());
    if (edition.onStartup) {
        edition.onStartup();
    }

    // 3. The header, the game.
    if (line.relaunched) {
        logMessage(4, "Relaunched");
    } else {
        logSystemHeader();
    }
    const std::filesystem::path game = locateGame();
    if (game.empty()) {
        logMessage(3, "boot: no game in %s", (exeFolder() / "assets").c_str());
        showMessage(edition.tag, edition.missingGameText);
        flushLog();
        return EXIT_START_FAILURE;
    }
    // The "Game:" line and the release check.
    if (!line.relaunched && !files::CheckRelease(files::CurrentGame())) {
        kernel::Exit(0);
    }

    // 4. The game code; gamepads are up first so the preparation window can read them.
    input::Init();
    {
        const StartupCloseWatch watch;
        bool built = false;
        PadAnswer answer = PadAnswer::None;
        if (!prepareGameCode(game, built, answer)) {
            startFailure();
        }
        if (line.prepare) {
            logMessage(4, "gamecode: prepared");
            flushLog();
            return 0;
        }
        if (built && !line.autostart && answer != PadAnswer::Start) {
            const host::window::Answer asked =
                answer == PadAnswer::Quit
                    ? host::window::Answer::No
                    : host::window::Ask(edition.title,
                                        "The game code is ready. Start the game now?");
            if (asked == host::window::Answer::Closed) {
                endStartup("the question whether to start was closed");
            }
            if (asked == host::window::Answer::No) {
                logMessage(4, "shell: the player did not start the game");
                kernel::Exit(0);
            }
        }
    }

    // 5. Splash, hand-over check, main window, hard-disk folder.
    showSplash();
    checkHandover();
    setCaptureRequestFlag(&gpu::captureRequested);
    if (!createMainWindow()) {
        startFailure();
    }
    input::Init();
    createHardDiskFolders();

    // 6. The kernel: export table, guest memory, clock; the boot of the game image joins here.
    kernel::InitExports();
    kernel::StartClock();
    if (!kernel::Boot()) {
        startFailure();
    }

    // 7. Watchdog and message loop; the diagnostics started with the edition's part.
    diag::LogDiagnosticsState();
    diag::StartHangWatchdog();
    provokeHangWhenAsked();
    runMessageLoop();
    kernel::Exit(0);
}
