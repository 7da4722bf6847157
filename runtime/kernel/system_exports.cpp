// The guest's requests to leave, bug checks, breaks and assertions.

#include <atomic>

#include "runtime/kernel/exit.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/trap.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

using CC = CallingConvention;

constexpr int FIRST_FEW = 5;

void halReturnToFirmware(X86Context& c, uint8_t* m) {
    ReturnToFirmware(StackArgument(c, m, 0));
}

void halInitiateShutdown(X86Context&, uint8_t*) {
    InitiateShutdown();
}

void halIsResetOrShutdownPending(X86Context& c, uint8_t*) {
    c.eax = 0;
}

void keBugCheck(X86Context& c, uint8_t* m) {
    Trap("kernel: the game stopped with bug check %08X", StackArgument(c, m, 0));
}

void keBugCheckEx(X86Context& c, uint8_t* m) {
    Trap("kernel: the game stopped with bug check %08X (%08X, %08X, %08X, %08X)",
         StackArgument(c, m, 0), StackArgument(c, m, 1), StackArgument(c, m, 2),
         StackArgument(c, m, 3), StackArgument(c, m, 4));
}

std::atomic<int> breaks{0};

void dbgBreakPoint(X86Context&, uint8_t*) {
    if (breaks.fetch_add(1) < FIRST_FEW) {
        logMessage(4, "kernel: the game asked for a debugger break; going on");
    }
}

std::atomic<int> assertions{0};

void rtlAssert(X86Context& c, uint8_t* m) {
    if (assertions.fetch_add(1) >= FIRST_FEW) {
        return;
    }
    const std::string assertion = ReadGuestString(StackArgument(c, m, 0), 512);
    const std::string file = ReadGuestString(StackArgument(c, m, 1), 512);
    const std::string message = ReadGuestString(StackArgument(c, m, 3), 512);
    logMessage(3, "kernel: guest assertion failed: %s at %s:%u%s%s", assertion.c_str(),
               file.c_str(), StackArgument(c, m, 2), message.empty() ? "" : ": ", message.c_str());
}

} // namespace

void RegisterSystemExports() {
    RegisterFunction("HalReturnToFirmware", halReturnToFirmware, CC::Stdcall, 1);
    RegisterFunction("HalInitiateShutdown", halInitiateShutdown, CC::Stdcall, 0);
    RegisterFunction("HalIsResetOrShutdownPending", halIsResetOrShutdownPending, CC::Stdcall, 0);
    RegisterFunction("KeBugCheck", keBugCheck, CC::Stdcall, 1);
    RegisterFunction("KeBugCheckEx", keBugCheckEx, CC::Stdcall, 5);
    RegisterFunction("DbgBreakPoint", dbgBreakPoint, CC::Stdcall, 0);
    RegisterFunction("DbgBreakPointWithStatus", dbgBreakPoint, CC::Stdcall, 1);
    RegisterFunction("RtlAssert", rtlAssert, CC::Stdcall, 4);
}

} // namespace kernel
