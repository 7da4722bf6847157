#pragma once

// The launcher's side of the link for tests that play it against a real runtime: commands go
// into the command file, and every line the status file shows is recorded in order.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// The launcher's side of the link: writes commands, watches the status file.
class FakeLauncher {
public:
    // The command and status files in `folder`.
    explicit FakeLauncher(const std::filesystem::path& folder)
        : command_(folder / "cmd.txt"), status_(folder / "status.txt") {}

    std::string env() const {
        return "BRUX_NET=1 BRUX_CMD='" + command_.string() + "' BRUX_STATUS='" + status_.string() +
               "'";
    }

    // Written beside the command file and moved in, so the runtime never takes half a command.
    void send(const std::string& line) const {
        const std::filesystem::path temporary = command_.string() + ".new";
        std::ofstream(temporary, std::ios::binary) << line << "\n";
        std::filesystem::rename(temporary, command_);
    }

    // True when the status file's line starts with `prefix` and ends with `suffix`; every
    // change seen is recorded.
    bool shows(const std::string& prefix, const std::string& suffix) {
        const std::string line = poll();
        return line.rfind(prefix, 0) == 0 && line.size() >= suffix.size() &&
               line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    // Polls until the status file shows such a line. False when `limit` passes first or the
    // runtime ended.
    bool waitFor(const std::string& prefix, const std::string& suffix, pid_t pid,
                 std::chrono::seconds limit) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            if (shows(prefix, suffix)) {
                return true;
            }
            if (pid != 0 && waitpid(pid, &exit_status, WNOHANG) == pid) {
                ended = true;
                poll();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::vector<std::string> seen;
    bool ended = false;
    int exit_status = 0;

private:
    std::string poll() {
        std::ifstream in(status_, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty() || text.back() != '\n') {
            return seen.empty() ? "" : seen.back();
        }
        text.pop_back();
        if (seen.empty() || seen.back() != text) {
            seen.push_back(text);
        }
        return text;
    }

    std::filesystem::path command_;
    std::filesystem::path status_;
};

// Polls both launchers until each shows the line; false after `limit`.
inline bool bothShow(FakeLauncher (&launchers)[2], const std::string& prefix,
                     const std::string& suffix, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    bool done[2] = {false, false};
    while (std::chrono::steady_clock::now() < give_up && !(done[0] && done[1])) {
        for (int side = 0; side < 2; ++side) {
            done[side] = launchers[side].shows(prefix, suffix) || done[side];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done[0] && done[1];
}
