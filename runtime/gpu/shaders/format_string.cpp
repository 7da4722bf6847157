/*
 * Formats printf-style text through a fixed stack buffer, returning an empty string when vsnprintf
 * reports an error.
 */
#include "runtime/gpu/shaders/format_string.h"

#include <cstdarg>
#include <cstdio>

namespace gpu {

std::string FormatString(const char* format, ...) {
    char buffer[FORMAT_BUFFER_BYTES];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    // n is the length before cutting, so a 1500-character result keeps its first 1023.
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

} // namespace gpu
