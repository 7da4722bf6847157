#pragma once

// A runtime program copied into a temporary folder laid out like an install, with the fake
// game-code toolchain in compiler/ and a game in assets/; and the processes of such a folder.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/shell/temp_folder.h"

namespace programs {

namespace fs = std::filesystem;

inline fs::path binFolder() {
    return std::getenv("BRUX_TEST_BIN");
}

inline size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// The processes whose program or working folder lies in `folder` (zombies are left out).
inline std::vector<long> processesIn(const fs::path& folder) {
    std::vector<long> found;
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process may end while it is read: C reads fail quietly where a stream would throw.
        char text[512] = {};
        if (FILE* file = std::fopen((entry.path() / "stat").c_str(), "re")) {
            const size_t got = std::fread(text, 1, sizeof text - 1, file);
            text[got] = 0;
            std::fclose(file);
        }
        const std::string stat = text;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) {
            continue;
        }
        for (const char* link : {"exe", "cwd"}) {
            std::error_code unreadable;
            const std::string target = fs::read_symlink(entry.path() / link, unreadable).string();
            if (!unreadable && (target + "/").rfind(prefix, 0) == 0) {
                found.push_back(std::stol(name));
                break;
            }
        }
    }
    return found;
}

// The processes of `folder` that are still there after a few seconds (none, once a runtime and
// everything it started have ended); what is left is killed so that the test cleans up.
inline std::vector<long> processesLeftIn(const fs::path& folder) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<long> left = processesIn(folder);
    while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processesIn(folder);
    }
    for (const long pid : left) {
        kill(static_cast<pid_t>(pid), SIGKILL);
    }
    return left;
}

struct Install {
    TempFolder folder;
    std::string program;
    std::string wrapper; // a program that starts the runtime, e.g. with a system-call filter

    // `library` is what the fake toolchain hands out, `assets` the game's folder (both from
    // the test programs' folder).
    explicit Install(const std::string& name, bool with_game = true,
                     const std::string& library = "TQT.so",
                     const std::string& assets = "title/assets")
        : program(name) {
        fs::copy_file(binFolder() / name, folder.path / name);
        const fs::path tools = FAKE_TOOLCHAIN_DIR;
        fs::create_directories(folder.path / "compiler");
        for (const char* tool : {"xbelift", "clang", "ld.lld"}) {
            fs::copy_file(tools / tool, folder.path / "compiler" / tool);
        }
        fs::copy_file(binFolder() / library, folder.path / "compiler" / "fake-library.so");
        if (with_game) {
            fs::copy(binFolder() / assets, folder.path / "assets", fs::copy_options::recursive);
        }
    }

    // The environment holds for every command of `arguments` too; the output goes to `output`.
    int run(const std::string& arguments, const std::string& env = "",
            const std::string& output = "/dev/null") const {
        const std::string command =
            "cd '" + folder.path.string() + "' || exit 99; export XBE_HEADLESS=1 " + env + "; { " +
            wrapper + " ./" + program + " " + arguments + "; } >'" + output + "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts the program with `arguments` and `env` (headless unless asked for a window) and
    // returns its process id (0 when it could not start); the process is the program itself, so
    // a signal to it reaches it.
    pid_t spawn(const std::string& arguments, const std::string& env = "",
                bool headless = true) const {
        const std::string line = "cd '" + folder.path.string() + "' && exec env " +
                                 (headless ? "XBE_HEADLESS=1 " : "") + "SDL_AUDIODRIVER=dummy " +
                                 env + " ./" + program + " " + arguments +
                                 " </dev/null >/dev/null 2>&1";
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid > 0 ? pid : 0;
    }

    std::string log() const { return readText(folder.path / "logs" / "game.log"); }
    fs::path stamp() const { return folder.path / "compiler" / "work" / program / "built.txt"; }
    std::vector<long> processesLeft() const { return processesLeftIn(folder.path); }
};

} // namespace programs
