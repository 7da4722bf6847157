#pragma once

// The runtime's one log. Each line reads "[%9.3f] %s%s\n": seconds since the process started,
// "error: " at level 3, then the text (cut at 4095 characters). Levels 1 (trace) and 2 (warning)
// write nothing and, unless a test sink is set, return before formatting; 3 (error) and 4 (info) go
// to the log file (flushed at once) and to standard error under the log lock. Callable from any
// thread, also from static initialisers before the log file is open: those lines go to standard
// error at once and are kept for the top of every log file opened later. Never fails toward the
// caller.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

inline constexpr size_t LOG_MAX_TEXT_CHARS = 4095;

void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void flushLog();

// Creates `folder` when missing and makes `<name>.log` in it the log: appended to when `append`,
// else emptied; the lines logged before any log file was open come first. Lines logged to an
// earlier log file stay there. False when it cannot be opened (the log then goes on to standard
// error only), with the system's reason in `why` when given.
bool openLog(const std::filesystem::path& folder, const std::string& name, bool append,
             std::string* why = nullptr);

// The path of the open log file, empty before openLog.
std::filesystem::path logPath();
// True once a log file is open; takes no lock (crash paths).
bool logFileOpen();

// True for the first `limit` calls that pass this counter: one counter per message.
inline bool firstFew(std::atomic<uint32_t>& counter, uint32_t limit) {
    return counter.load(std::memory_order_relaxed) < limit &&
           counter.fetch_add(1, std::memory_order_relaxed) < limit;
}

// Logs only the first `limit` times this call site is reached.
#define LOG_FIRST_FEW(limit, level, ...)                                                           \
    do {                                                                                           \
        static std::atomic<uint32_t> log_first_few_seen{0};                                        \
        if (firstFew(log_first_few_seen, (limit))) {                                               \
            logMessage((level), __VA_ARGS__);                                                      \
        }                                                                                          \
    } while (0)

// Tests: every message logged from now on, at every level (also 1 and 2, which the file never
// gets), is handed to `sink` with its level and text (no time, prefix or line feed), under a lock
// of its own and on the logging thread. An empty function removes the sink.
using LogSink = std::function<void(int level, std::string_view text)>;
void setLogSink(LogSink sink);

// Formats and writes a line while another thread may hold the log lock forever (crash paths):
// waits at most a short while for the lock, then writes without it.
void logMessageUrgent(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
