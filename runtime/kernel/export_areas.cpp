/*
 * Sets up the kernel exports once per process: the first call reserves the guest address space,
 * registers the groups of exports and starts the clock. Later calls do nothing, and one made
 * meanwhile waits for the first to finish.
 */
#include <mutex>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/trap.h"

namespace kernel {

void InitExports() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Comes first, so nothing is registered when the reservation fails.
        if (!memory::Reserve()) {
            Trap("memory: the guest address space could not be reserved");
        }
        RegisterMemoryExports();
        RegisterRtlMemoryExports();
        RegisterClockExports();
        RegisterPrintExports();
        RegisterSystemExports();
        RegisterCryptoExports();
        RegisterObjectExports();
        RegisterRtlStringExports();
        RegisterRtlIntegerExports();
        RegisterRtlStatusExports();
        RegisterRtlTimeExports();
        RegisterIrqlExports();
        RegisterProcessorExports();
        RegisterHalSmbusExports();
        RegisterAvExports();
        RegisterNonVolatileExports();
        RegisterDataExports();
        StartClock();
    });
}

} // namespace kernel
