#pragma once

// The kernel export table: 400 entries by ordinal. Translated code reaches an export through
// x86_kernel(ordinal) or the pseudo address 0xFE000000 + 4 * ordinal.

#include <cstdint>

#include "runtime/shell/x86_context.h"

namespace kernel {

inline constexpr uint32_t EXPORT_COUNT = 400;

// stdcall exports pop their arguments, cdecl exports (DbgPrint and its family) do not, fastcall
// exports take their first two arguments in ecx and edx.
enum class CallingConvention : uint8_t { Stdcall, Cdecl, Fastcall };

// A handler reads its arguments at esp + 4, + 8, ... and leaves its result in eax; the dispatcher
// pops the return address and, for stdcall and fastcall, the stack arguments.
using ExportHandler = void (*)(X86Context& context, uint8_t* guest_base);

struct KernelExport {
    const char* name = nullptr;
    ExportHandler handler = nullptr; // null: unimplemented, logs and traps
    CallingConvention convention = CallingConvention::Stdcall;
    uint8_t stack_arguments = 0; // 32-bit words on the guest stack
    uint32_t data_address = 0;   // guest address of a data export, 0 for a function
};

// Fills one entry; called at start-up, before the boot binds the image's imports.
void registerKernelExport(uint32_t ordinal, const KernelExport& entry);

// The entry for an ordinal, or null when the ordinal is out of range.
const KernelExport* FindExport(uint32_t ordinal);

// Runs export `ordinal` for the calling guest thread (x86_kernel and the pseudo addresses).
void CallExport(X86Context& context, uint8_t* guest_base, uint32_t ordinal);

} // namespace kernel
