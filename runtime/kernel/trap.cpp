#include "runtime/kernel/trap.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "runtime/shell/log.h"

namespace kernel {

void Trap(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logMessage(3, "%s", text);
    flushLog();
    std::abort();
}

} // namespace kernel
