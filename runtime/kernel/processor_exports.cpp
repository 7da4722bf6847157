// The processor's small services: a busy wait, saving the floating-point state around code that
// uses it, and page locking (nothing pages here).

#include <chrono>
#include <cstring>

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/memory.h"

namespace kernel {
namespace {

constexpr uint32_t FLOATING_SAVE_BYTES = 32; // control, status, error and data words, npx state

void keStallExecutionProcessor(X86Context& c, uint8_t* m) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(Arg(c, m, 0));
    while (std::chrono::steady_clock::now() < end) {
        __builtin_ia32_pause();
    }
}

// The x87 and SSE registers are the calling thread's own context, which nothing else touches, so
// only the control words need keeping.
void keSaveFloatingPointState(X86Context& c, uint8_t* m) {
    const uint32_t save = Arg(c, m, 0);
    if (!memory::IsCommitted(save, FLOATING_SAVE_BYTES)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    uint32_t words[FLOATING_SAVE_BYTES / 4] = {};
    words[0] = c.fpu_control;
    words[1] = (c.top & 7) << 11;
    words[7] = c.mxcsr;
    std::memcpy(m + save, words, sizeof words);
    c.eax = STATUS_SUCCESS;
}

void keRestoreFloatingPointState(X86Context& c, uint8_t* m) {
    const uint32_t save = Arg(c, m, 0);
    if (!memory::IsCommitted(save, FLOATING_SAVE_BYTES)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    uint32_t words[FLOATING_SAVE_BYTES / 4];
    std::memcpy(words, m + save, sizeof words);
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
