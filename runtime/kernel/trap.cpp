/*
 * Formats the reason into a fixed stack buffer and passes it, with the guest registers, to the
 * runtime's trap path.
 */
#include "runtime/kernel/trap.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "runtime/kernel/thread.h"
#include "runtime/shell/fatal.h"

namespace kernel {

namespace {

constexpr size_t REASON_CHARS = 1024;

} // namespace

void Trap(const char* format, ...) {
    char text[REASON_CHARS];
    va_list args;
    va_start(args, format);
    // A reason longer than 1023 characters is cut and still ends in a zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const Thread* thread = CurrentThread();
    // A host thread with no guest thread passes null registers.
    guestTrap(thread ? thread->context : nullptr, text);
}

void TrapIn(const X86Context& context, const char* format, ...) {
    char text[REASON_CHARS];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    guestTrap(&context, text);
}

} // namespace kernel
