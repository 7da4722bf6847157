#include "runtime/shell/log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

// The lock within 200 ms, or false (a thread that crashed may hold it). Polled: a timed lock
// waits in pthread_mutex_clocklock, which the thread sanitizer does not see take the lock.
bool lockWithin200Ms() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!logLock().try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Guarded by the log lock.
FILE* g_file = nullptr;
std::atomic<bool> g_file_open{false};
std::filesystem::path& openPath() {
    static std::filesystem::path path;
    return path;
}

std::chrono::steady_clock::time_point processStart() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}
// Take the start time during static initialisation, not at the first line.
const auto START_TAKEN = processStart();

// One whole line: "[%9.3f] " + prefix + text + "\n"; returns its length.
double secondsSinceStart() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - processStart()).count();
}

__attribute__((format(printf, 4, 0))) size_t formatLine(char* line, size_t capacity, int level,
                                                        const char* format, va_list args) {
    const double seconds = secondsSinceStart();
    int head = std::snprintf(line, capacity, "[%9.3f] %s", seconds, level == 3 ? "error: " : "");
    if (head < 0) {
        head = 0;
    }
    char text[LOG_MAX_TEXT_CHARS + 1];
    if (std::vsnprintf(text, sizeof text, format, args) < 0) {
        text[0] = 0;
    }
    const int total = std::snprintf(line + head, capacity - head, "%s\n", text);
    return head + (total < 0 ? 0 : static_cast<size_t>(total));
}

// Lines written before any log file was open (static start-up code), kept for the top of every
// log file opened later. A fixed buffer: the crash paths may write here too.
constexpr size_t EARLY_BYTES = 64 * 1024;
char g_early[EARLY_BYTES];
size_t g_early_used = 0;
uint32_t g_early_dropped = 0;

void keepEarly(const char* line, size_t length) {
    if (length > EARLY_BYTES - g_early_used) {
        ++g_early_dropped;
        return;
    }
    std::memcpy(g_early + g_early_used, line, length);
    g_early_used += length;
}

void writeEarly(FILE* file) {
    std::fwrite(g_early, 1, g_early_used, file);
    if (g_early_dropped != 0) {
        std::fprintf(file,
                     "[%9.3f] error: log: %u more lines from before the log opened are lost\n",
                     secondsSinceStart(), g_early_dropped);
    }
    std::fflush(file);
}

void writeLine(const char* line, size_t length) {
    if (g_file) {
        std::fwrite(line, 1, length, g_file);
        std::fflush(g_file);
    } else {
        keepEarly(line, length);
    }
    std::fwrite(line, 1, length, stderr);
}

constexpr size_t LINE_CAPACITY = LOG_MAX_TEXT_CHARS + 64;

// Checked before anything else, so that trace and debug lines cost one load without a sink.
std::atomic<bool> g_sink_set{false};

std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

LogSink& sink() {
    static LogSink* made = new LogSink;
    return *made;
}

__attribute__((format(printf, 2, 0))) void toSink(int level, const char* format, va_list args) {
    char text[LOG_MAX_TEXT_CHARS + 1];
    if (std::vsnprintf(text, sizeof text, format, args) < 0) {
        text[0] = 0;
    }
    std::lock_guard guard(sinkLock());
    if (sink()) {
        sink()(level, text);
    }
}

// Hands the message to the sink when there is one; true when the level is written to the file.
__attribute__((format(printf, 2, 0))) bool offerToSink(int level, const char* format,
                                                       va_list args) {
    if (g_sink_set.load(std::memory_order_relaxed)) {
        va_list copy;
        va_copy(copy, args);
        toSink(level, format, copy);
        va_end(copy);
    }
    return level > 2;
}

// The prologue of both writers: the sink gets the message and, when the level goes to the file,
// `line` gets it; the line's length, 0 when nothing is to be written.
__attribute__((format(printf, 3, 0))) size_t prepareLine(char (&line)[LINE_CAPACITY], int level,
                                                         const char* format, va_list args) {
    if (!offerToSink(level, format, args)) {
        return 0;
    }
    return formatLine(line, sizeof line, level, format, args);
}

} // namespace

void setLogSink(LogSink replacement) {
    std::lock_guard guard(sinkLock());
    sink() = std::move(replacement);
    g_sink_set = static_cast<bool>(sink());
}

void logMessage(int level, const char* format, ...) {
    char line[LINE_CAPACITY];
    va_list args;
    va_start(args, format);
    const size_t length = prepareLine(line, level, format, args);
    va_end(args);
    if (length == 0) {
        return;
    }
    std::lock_guard guard(logLock());
    writeLine(line, length);
}

void logMessageUrgent(int level, const char* format, ...) {
    char line[LINE_CAPACITY];
    va_list args;
    va_start(args, format);
    const size_t length = prepareLine(line, level, format, args);
    va_end(args);
    if (length == 0) {
        return;
    }
    const bool locked = lockWithin200Ms();
    writeLine(line, length);
    if (locked) {
        logLock().unlock();
    }
}

void flushLog() {
    std::lock_guard guard(logLock());
    if (g_file) {
        std::fflush(g_file);
    }
    std::fflush(stderr);
}

bool openLog(const std::filesystem::path& folder, const std::string& name, bool append,
             std::string* why) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path path = folder / (name + ".log");
    // Always written in append mode: after a relaunch the next process appends to the same file
    // while this one may still write its last lines, and neither may overwrite the other's.
    if (!append) {
        if (FILE* emptied = std::fopen(path.c_str(), "wb")) {
            std::fclose(emptied);
        }
    }
    FILE* file = std::fopen(path.c_str(), "ab");
    const int open_error = errno;
    {
        std::lock_guard guard(logLock());
        if (file) {
            if (g_file) {
                std::fclose(g_file);
            }
            g_file = file;
            writeEarly(file);
            openPath() = path;
            g_file_open = true;
        }
    }
    if (!file) {
        const std::string reason = std::generic_category().message(open_error);
        logMessage(3, "log: cannot open %s: %s", path.c_str(), reason.c_str());
        if (why) {
            *why = reason;
        }
    }
    return file != nullptr;
}

bool logFileOpen() {
    return g_file_open.load();
}

std::filesystem::path logPath() {
    std::lock_guard guard(logLock());
    return openPath();
}
