#include "runtime/shell/runtime_main.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "host/signals/signals.h"
#include "host/sysinfo/sysinfo.h"
#include "host/window/box.h"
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
#include "runtime/shell/system_header.h"
#include "runtime/shell/watchpoints.h"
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

// What the preparation window says of a step of the preparation.
std::string stepInWords(const std::string& step) {
    if (step == "translating") {
        return "Translating the game's executable into source code";
    }
    if (step == "compiling") {
        return "Compiling the game code";
    }
    if (step == "linking") {
        return "Linking the game-code library";
    }
    if (step == "done") {
        return "The game code is ready";
    }
    return "Preparing the game code";
}

// Runs one preparation on a thread of its own; with a display the window thread shows its
// progress meanwhile. The caller watches for close signals.
bool prepareWithProgress(prepare::Job& job, bool& built, PadAnswer& answer, std::string& why) {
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
        ok = prepare::PrepareGameCode(job, &built, &why);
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
        if (!host::window::UpdateProgressWindow(window, fraction, stepInWords(step))) {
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

// Prepares, loads and binds the game code of every image the edition lists; false with the
// player's one-line reason in `why`.
bool prepareGameCode(const std::filesystem::path& game_folder, bool& built_any, PadAnswer& answer,
                     std::string& why) {
    const EditionInfo& edition = editionInfo();
    bool loaded = false;
    built_any = false;
    // A disc's executables are copied there for the translator.
    if (!prepare::MakeWorkFolder(exeFolder() / "compiler" / "work", &why)) {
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
        if (!prepareWithProgress(job, built, answer, why)) {
            return false;
        }
        built_any = built_any || built;
        // The first image is the one that boots.
        if (!loaded) {
            const auto library = exeFolder() / (std::string(image.codeName) + ".so");
            std::string refused;
            if (!gamecode::Load(library, refused)) {
                logMessage(3, "gamecode: %s cannot be used: %s", library.c_str(), refused.c_str());
                why = "the game code " + library.string() + " cannot be used: " + refused;
                return false;
            }
            loaded = true;
        }
    }
    if (!loaded) {
        logMessage(3, "gamecode: no image of this edition was found in %s", game_folder.c_str());
        why = "no image of this game was found in " + game_folder.string();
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
    // A box this program shows for another process of its own: nothing else runs.
    host::window::RunBoxWhenAsked();
    // 1. Crash filter and abort handler, the command line: a refused option ends the process
    // before anything is written.
    diag::SetThreadKind(diag::ThreadKind::Window);
    kernel::SetBeforeExit([] {
        diag::FlushWatchHits();
        host::window::RestoreDisplayMode();
    });
    diag::RegisterThread("main", nullptr);
    diag::InstallCrashHandlers();
    host::signals::CatchCloseSignals();
    const CommandLine line = parseCommandLine(argc, argv);
    const EditionInfo& edition = editionInfo();
    if (!line.problems.empty()) {
        std::fprintf(stderr, "%s: %s\n", edition.tag, line.problems.front().c_str());
        return EXIT_BAD_OPTION;
    }
    if (line.help) {
        std::fputs(commandLineHelp(edition.tag).c_str(), stdout);
        return 0;
    }
    setCommandLine(line);
    host::window::Init(headlessWanted());

    // 2. The log, the settings, the edition's start-up callback. A second process of the same
    // instance leaves the first one's log and files alone; a folder that cannot be written ends
    // the start here.
    int lock_error = 0;
    const InstanceLock lock = takeInstanceLock(line.instance, line.relaunched, lock_error);
    const std::string log_name = edition.logName + instanceFileSuffix(line.instance);
    if (lock == InstanceLock::HeldElsewhere) {
        openLog(exeFolder() / "logs", log_name, true);
        char text[96];
        std::snprintf(text, sizeof text,
                      "instance %u of this game is already running in this folder", line.instance);
        logMessage(3, "shell: %s", text);
        showMessage(text);
        flushLog();
        return EXIT_START_FAILURE;
    }
    std::string log_error;
    openLog(exeFolder() / "logs", log_name, line.relaunched, &log_error);
    if (lock == InstanceLock::Failed) {
        const std::filesystem::path lock_file = instanceLockPath(line.instance);
        startFailure("the folder " + lock_file.parent_path().string() +
                     " cannot be written (its instance lock " + lock_file.filename().string() +
                     ": " + std::generic_category().message(lock_error) + ")");
    }
    loadSettings(settingsPath());
    if (edition.onStartup) {
        edition.onStartup();
    }
    // The launcher's log redirect has had its turn.
    if (logPath().empty()) {
        startFailure("the folder " + (exeFolder() / "logs").string() + " cannot be written (" +
                     log_error + ")");
    }

    // 3. The header, the game. From the release question to the start question a close signal
    // ends the process.
    logSystemHeader();
    const std::filesystem::path game = locateGame();
    if (game.empty()) {
        logMessage(3, "boot: no game in %s", (exeFolder() / "assets").c_str());
        showMessage(edition.missingGameText);
        flushLog();
        return EXIT_START_FAILURE;
    }
    std::optional<StartupCloseWatch> watch;
    watch.emplace();
    // The "Game:" line and the release check.
    if (!line.relaunched && !files::CheckRelease(files::CurrentGame())) {
        kernel::Exit(0);
    }

    // 4. The game code; gamepads are up first so the preparation window can read them.
    input::Init();
    {
        bool built = false;
        PadAnswer answer = PadAnswer::None;
        std::string why;
        if (!prepareGameCode(game, built, answer, why)) {
            startFailure(why);
        }
        if (line.prepare) {
            logMessage(4, "gamecode: prepared");
            flushLog();
            return 0;
        }
        if (built && !line.autostart && answer != PadAnswer::Start) {
            const PlayerAnswer asked =
                answer == PadAnswer::Quit
                    ? PlayerAnswer::No
                    : askPlayer("The game code is ready. Start the game now?");
            if (asked == PlayerAnswer::Closed) {
                endStartup("the question whether to start was closed");
            }
            if (asked == PlayerAnswer::No) {
                logMessage(4, "shell: the player did not start the game");
                kernel::Exit(0);
            }
        }
    }
    watch.reset();

    // 5. Splash, hand-over check, window icon, main window, hard-disk folder.
    showSplash();
    checkHandover();
    const std::optional<formats::texture::TitleImage> icon = readWindowIcon();
    setCaptureRequestFlag(&gpu::captureRequested);
    if (!createMainWindow(icon ? &*icon : nullptr)) {
        startFailure("the main window could not be made");
    }
    input::Init();
    if (std::string why; !createHardDiskFolders(why)) {
        startFailure(why);
    }

    // 6. The kernel: export table, guest memory, clock; the boot of the game image joins here.
    kernel::InitExports();
    kernel::StartClock();
    if (!kernel::Boot()) {
        startFailure("the game's executable could not be loaded (the log's boot lines say why)");
    }

    // 7. Watchdog and message loop; the diagnostics started with the edition's part.
    diag::LogDiagnosticsState();
    diag::StartHangWatchdog();
    provokeHangWhenAsked();
    runMessageLoop();
    kernel::Exit(0);
}
