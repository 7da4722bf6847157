#pragma once

// The kernel's end for a guest that cannot go on (unimplemented export, unusable guest stack, a
// bug check): the runtime's one trap path with the message as its reason line, the calling guest
// thread's registers in the report, and exit code 3.

struct X86Context;

namespace kernel {

[[noreturn]] void Trap(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for the guest thread whose registers are `context`.
[[noreturn]] void TrapIn(const X86Context& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace kernel
