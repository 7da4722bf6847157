// The guest's requests to leave, bug checks, breaks and assertions.

#include <atomic>
#include <cstring>

#include "runtime/kernel/exit.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/trap.h"
#include "runtime/shell/log.h"

namespace kernel {
namespace {

using CC = CallingConvention;

// Caps each of the two counters below on its own, so a break or assertion hit in a loop cannot
// flood the log.
constexpr int FIRST_FEW = 5;

void halReturnToFirmware(X86Context& c, uint8_t*) {
    ReturnToFirmware(guest::Arg(c, 0));
}

void halInitiateShutdown(X86Context&, uint8_t*) {
    InitiateShutdown();
}

void halIsResetOrShutdownPending(X86Context& c, uint8_t*) {
    // Answers no in every case; a shutdown the guest asked for earlier is not looked up here.
    c.eax = 0;
}

void keBugCheck(X86Context& c, uint8_t*) {
    TrapIn(c, "kernel: the game stopped with bug check %08X", guest::Arg(c, 0));
}

void keBugCheckEx(X86Context& c, uint8_t*) {
    TrapIn(c, "kernel: the game stopped with bug check %08X (%08X, %08X, %08X, %08X)",
           guest::Arg(c, 0), guest::Arg(c, 1), guest::Arg(c, 2), guest::Arg(c, 3),
           guest::Arg(c, 4));
}

std::atomic<int> breaks{0};

void dbgBreakPoint(X86Context&, uint8_t*) {
    // fetch_add returns the count before the call, so calls one to five see 0 to 4 and log, and
    // the sixth sees 5 and stays silent. The handler returns either way and the guest runs on.
    if (breaks.fetch_add(1) < FIRST_FEW) {
        logMessage(4, "kernel: the game asked for a debugger break; going on");
    }
}

std::atomic<int> assertions{0};

void rtlAssert(X86Context& c, uint8_t*) {
    // Checked before the strings are read, so assertions past the limit cost one atomic add and no
    // guest memory reads.
    if (assertions.fetch_add(1) >= FIRST_FEW) {
        return;
    }
    // The guest passes expression, file, line and message in that order; each string is read with
    // a limit of 512.
    const std::string assertion = ReadGuestString(guest::Arg(c, 0), 512);
    const std::string file = ReadGuestString(guest::Arg(c, 1), 512);
    const std::string message = ReadGuestString(guest::Arg(c, 3), 512);
    logMessage(3, "kernel: guest assertion failed: %s at %s:%u%s%s", assertion.c_str(),
               file.c_str(), guest::Arg(c, 2), message.empty() ? "" : ": ", message.c_str());
}

// The data exports of the console's identity: kernel version, hardware, debugger state. The
// console's secret keys read as zero: this kernel has none.
void registerSystemData() {
    // One block backs all the data exports, each at a fixed offset: version at 0, hardware at 16,
    // the two debugger bytes at 32 and 33, then the keys 16 bytes apart from 48. A new export
    // needs an offset that overlaps none of these.
    const uint32_t block = memory::AllocateSystem(256, 16);
    if (block == 0) {
        // Without the block no data export is registered, but RegisterSystemExports still goes on
        // to the functions.
        return;
    }
    const uint16_t version[4] = {1, 0, 5838, 1}; // major, minor, build, fix
    guest::WriteBytes(block, version, sizeof version);
    RegisterData("XboxKrnlVersion", block);
    RegisterData("XboxHardwareInfo", block + 16); // flags, GPU and MCP revisions: zero
    guest::Write<uint8_t>(block + 32, 0);         // no kernel debugger
    guest::Write<uint8_t>(block + 33, 1);
    RegisterData("KdDebuggerEnabled", block + 32);
    RegisterData("KdDebuggerNotPresent", block + 33);
    RegisterData("XboxEEPROMKey", block + 48);
    RegisterData("XboxHDKey", block + 64);
    RegisterData("XboxSignatureKey", block + 80);
    RegisterData("XboxLANKey", block + 96);
}

} // namespace

void RegisterSystemExports() {
    registerSystemData();
    RegisterFunction("HalReturnToFirmware", halReturnToFirmware, CC::Stdcall, 1);
    RegisterFunction("HalInitiateShutdown", halInitiateShutdown, CC::Stdcall, 0);
    RegisterFunction("HalIsResetOrShutdownPending", halIsResetOrShutdownPending, CC::Stdcall, 0);
    RegisterFunction("KeBugCheck", keBugCheck, CC::Stdcall, 1);
    RegisterFunction("KeBugCheckEx", keBugCheckEx, CC::Stdcall, 5);
    RegisterFunction("DbgBreakPoint", dbgBreakPoint, CC::Stdcall, 0);
    // Shares the handler, which ignores the status, but keeps its own argument count: a stdcall
    // callee removes its arguments, so a count of 0 would leave the guest's stack pointer 4 bytes
    // off.
    RegisterFunction("DbgBreakPointWithStatus", dbgBreakPoint, CC::Stdcall, 1);
    RegisterFunction("RtlAssert", rtlAssert, CC::Stdcall, 4);
}

} // namespace kernel
