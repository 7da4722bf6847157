// The processor's small services: a busy wait, saving the floating-point state around code that
// uses it, and page locking (nothing pages here).

#include <chrono>
#include <cstring>

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

constexpr uint32_t FLOATING_SAVE_BYTES = 32; // control, status, error and data words, npx state

void keStallExecutionProcessor(X86Context& c, uint8_t*) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(guest::Arg(c, 0));
    while (std::chrono::steady_clock::now() < end) {
        __builtin_ia32_pause();
    }
}

// The x87 and SSE registers are the calling thread's own context, which nothing else touches, so
// only the control words need keeping.
void keSaveFloatingPointState(X86Context& c, uint8_t*) {
    const uint32_t save = guest::Arg(c, 0);
    uint32_t words[FLOATING_SAVE_BYTES / 4] = {};
    words[0] = c.fpu_control;
    words[1] = (c.top & 7) << 11;
    words[7] = c.mxcsr;
    c.eax = guest::WriteBytes(save, words, sizeof words) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

void keRestoreFloatingPointState(X86Context& c, uint8_t*) {
    const uint32_t save = guest::Arg(c, 0);
    uint32_t words[FLOATING_SAVE_BYTES / 4];
    if (!guest::ReadBytes(save, words, sizeof words)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    c.fpu_control = words[0] & 0xFFFF;
    c.mxcsr = words[7] != 0 ? words[7] & 0xFFFF : c.mxcsr;
    c.eax = STATUS_SUCCESS;
}

void mmLockUnlockBufferPages(X86Context&, uint8_t*) {
    // Guest memory never leaves the host's memory: there is nothing to lock.
}

} // namespace

void RegisterProcessorExports() {
    RegisterFunction("KeStallExecutionProcessor", keStallExecutionProcessor, CC::Stdcall, 1);
    RegisterFunction("KeSaveFloatingPointState", keSaveFloatingPointState, CC::Stdcall, 1);
    RegisterFunction("KeRestoreFloatingPointState", keRestoreFloatingPointState, CC::Stdcall, 1);
    RegisterFunction("MmLockUnlockBufferPages", mmLockUnlockBufferPages, CC::Stdcall, 3);
}

} // namespace kernel
