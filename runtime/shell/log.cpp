#include "runtime/shell/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

constexpr int MAX_LINE_CHARS = 4095;

std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

const auto PROCESS_START = std::chrono::steady_clock::now();

} // namespace

void logMessage(int level, const char* format, ...) {
    if (level <= 2) {
        return;
    }
    char text[MAX_LINE_CHARS + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - PROCESS_START).count();
    std::lock_guard guard(logLock());
    std::fprintf(stderr, "[%9.3f] %s%s\n", seconds, level == 3 ? "error: " : "", text);
}

void flushLog() {
    std::lock_guard guard(logLock());
    std::fflush(stderr);
}
