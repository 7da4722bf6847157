#pragma once

// The kernel's end for a guest that cannot go on (unimplemented export, unusable guest stack):
// logs the message at the error level, flushes the log and aborts, so the crash handler reports
// where it happened.

namespace kernel {

[[noreturn]] void Trap(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kernel
