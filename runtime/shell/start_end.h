#pragma once

// While the start-up waits for the game-code preparation or for the player's answer, a close
// request (SIGINT, SIGTERM, the preparation window's close button or Alt+F4) ends the process:
// the running tools are ended with their process groups and the exit code is 1.

#include <atomic>
#include <thread>

// Logs why, ends the running tools and the process with exit code 1.
[[noreturn]] void endStartup(const char* why);

// Watches for SIGINT and SIGTERM from construction to destruction.
class StartupCloseWatch {
public:
    StartupCloseWatch();
    ~StartupCloseWatch();
    StartupCloseWatch(const StartupCloseWatch&) = delete;
    StartupCloseWatch& operator=(const StartupCloseWatch&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
