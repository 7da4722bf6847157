/*
 * Parses the test arena strictly and keeps the first answer in a function-local static.
 */
#include "runtime/training/events/test_arena.h"

#include <cerrno>
#include <cstdlib>

#include "runtime/shell/log.h"

namespace events {

int32_t ParseTestArena(const char* text) {
    if (!text) {
        return -1;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would refuse a good
    // value.
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    // Trailing blanks pass: "7 " gives 7, while "7x" is refused.
    while (end != text && (*end == ' ' || *end == '\t')) {
        ++end;
    }
    if (end == text || *end != 0 || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        logMessage(3, "event: BRUX_TEST_ARENA \"%s\" is not a number; no test arena is used", text);
        return -1;
    }
    return static_cast<int32_t>(value);
}

int32_t TestArena() {
    static const int32_t arena = ParseTestArena(std::getenv("BRUX_TEST_ARENA"));
    return arena;
}

} // namespace events
