#pragma once

// Guest exception dispatch: a raised guest exception goes to the handlers the guest registered in
// its exception list (fs:[0], records {next, handler}, ended by 0xFFFFFFFF), newest first. A
// handler is called as handler(exception record, registration, context record, dispatcher
// context) and answers 0 to continue execution or 1 to search on. When none takes it, the
// exception code and guest address are logged and the process traps; it never returns silently.

#include <cstdint>

#include "runtime/shell/x86_context.h"

namespace kernel {

inline constexpr uint32_t EXCEPTION_NONCONTINUABLE = 1;
inline constexpr uint32_t EXCEPTION_UNWINDING = 2;
inline constexpr uint32_t EXCEPTION_EXIT_UNWIND = 4;
inline constexpr uint32_t EXCEPTION_RECORD_BYTES = 80;
inline constexpr uint32_t STATUS_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr uint32_t STATUS_UNWIND = 0xC0000027;

// Guest context record handed to handlers: flags +0, floating-point save area +4,
// edi +0x208, esi, ebx, edx, ecx, eax, ebp +0x220, eip +0x224, cs, eflags +0x22C, esp +0x230, ss.
inline constexpr uint32_t CONTEXT_RECORD_BYTES = 0x238;
inline constexpr uint32_t CONTEXT_EDI = 0x208;
inline constexpr uint32_t CONTEXT_EIP = 0x224;
inline constexpr uint32_t CONTEXT_ESP = 0x230;

// Dispatches the exception record at `record` for the calling guest thread. Returns when a
// handler continues execution of a continuable exception.
void RaiseGuestException(X86Context& context, uint32_t record, uint32_t caller_address);

// Calls the handlers above `target_frame` for unwinding and takes them off the list.
void UnwindGuestFrames(X86Context& context, uint32_t target_frame, uint32_t record);

} // namespace kernel
