#pragma once

// A test export at a free ordinal: guest code (a thread's start routine, a DPC, an APC, an
// exception handler) reaches it through its kernel pseudo address, and it runs whatever host
// function the test installed, on the calling thread, with the stack arguments it was given.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_abi.h"

namespace kernel::testing {

inline constexpr uint32_t PROBE_ORDINAL = 399;
inline constexpr uint32_t PROBE_ADDRESS = KERNEL_PSEUDO_BASE + 4 * PROBE_ORDINAL;

using ProbeBody = std::function<uint32_t(X86Context&, const std::array<uint32_t, 4>&)>;

inline ProbeBody& Probe() {
    static ProbeBody body;
    return body;
}

inline void InstallProbe(ProbeBody body) {
    InitExports();
    Probe() = std::move(body);
    KernelExport entry;
    entry.name = "TestProbe";
    entry.convention = CallingConvention::Cdecl; // the caller's stack is left as it was
    entry.stack_arguments = 0;
    entry.handler = [](X86Context& context, uint8_t*) {
        std::array<uint32_t, 4> arguments{};
        for (uint32_t i = 0; i < 4; ++i) {
            arguments[i] = guest::Arg(context, i); // 0 past the stack's end
        }
        context.eax = Probe()(context, arguments);
    };
    registerKernelExport(PROBE_ORDINAL, entry);
}

} // namespace kernel::testing
