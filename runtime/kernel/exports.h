#pragma once

// The kernel export table: 400 entries by ordinal. Translated code reaches an export through
// x86_kernel(ordinal) or the pseudo address 0xFE000000 + 4 * ordinal.
//
// Registration: each area of the kernel registers its exports in one function of its own,
// Register<Area>Exports(), declared below and called once from InitExports
// (runtime/kernel/export_areas.cpp). A new area adds its declaration here and one call there;
// inside it, RegisterFunction/RegisterData take the console name, which fixes the ordinal. Areas
// outside the kernel's folder (the files, the boot) are registered by the boot.

#include <cstdint>
#include <string_view>

#include "runtime/kernel/guest_abi.h"
#include "runtime/shell/x86_context.h"

namespace kernel {

inline constexpr uint32_t EXPORT_COUNT = 400;

// stdcall exports pop their arguments, cdecl exports (DbgPrint and its family) do not, fastcall
// exports take their first two arguments in ecx and edx.
enum class CallingConvention : uint8_t { Stdcall, Cdecl, Fastcall };

// A handler reads its arguments at esp + 4, + 8, ... and leaves its result in eax (and edx for
// 64-bit results), through runtime/kernel/guest_abi.h; the dispatcher pops the return address and,
// for stdcall and fastcall, the stack arguments. The dispatcher has checked that those argument
// words are committed.
using ExportHandler = void (*)(X86Context& context, uint8_t* guest_base);

struct KernelExport {
    const char* name = nullptr;
    ExportHandler handler = nullptr; // null: unimplemented, logs and traps
    CallingConvention convention = CallingConvention::Stdcall;
    uint8_t stack_arguments = 0; // 32-bit words on the guest stack
    uint32_t data_address = 0;   // guest address of a data export, 0 for a function
};

// Fills one entry; called at start-up, before the boot binds the image's imports. A null name
// keeps the console name of the ordinal.
void registerKernelExport(uint32_t ordinal, const KernelExport& entry);

// The entry for an ordinal, or null when the ordinal is out of range.
const KernelExport* FindExport(uint32_t ordinal);

// Runs export `ordinal` for the calling guest thread (x86_kernel and the pseudo addresses).
// An unknown ordinal, a data export, an unimplemented export or a guest stack that is not
// committed logs and traps.
void CallExport(X86Context& context, uint8_t* guest_base, uint32_t ordinal);

// The console's ordinal of an export name, 0 when the name is not one.
uint32_t ExportOrdinal(std::string_view name);
// The console's name of an ordinal, null when it has none.
const char* ExportName(uint32_t ordinal);

// Registers by console name; an unknown name is a programming error and traps.
void RegisterFunction(const char* name, ExportHandler handler, CallingConvention convention,
                      uint8_t stack_arguments);
void RegisterData(const char* name, uint32_t guest_address);

// Reserves guest memory when needed, fills the table once and starts the 1 ms kernel clock;
// later calls do nothing. The start-up calls it before the boot binds the image's imports.
void InitExports();

// The areas (one file each).
void RegisterMemoryExports();
void RegisterRtlMemoryExports(); // memory blocks and interlocked operations
void RegisterClockExports();
void RegisterPrintExports();
void RegisterSystemExports();
void RegisterCryptoExports();
void RegisterObjectExports();      // objects, waits, threads, APCs, timers, DPCs, exceptions
void RegisterRtlStringExports();   // counted strings and their conversions
void RegisterRtlIntegerExports();  // integers to and from text
void RegisterRtlStatusExports();   // NT status to Win32 error
void RegisterRtlTimeExports();     // time to and from calendar fields
void RegisterIrqlExports();        // interrupt request levels, critical regions
void RegisterProcessorExports();   // busy waits, floating-point state, page locks
void RegisterHalSmbusExports();    // the management bus and the tray
void RegisterAvExports();          // the video encoder
void RegisterNonVolatileExports(); // the console's settings
void RegisterDataExports();        // object types and the other data blocks no area owns

} // namespace kernel
