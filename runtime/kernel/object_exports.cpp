/*
 * Runs the five area registrations one after another, so that a caller needs one call.
 */
#include "runtime/kernel/object_exports.h"

namespace kernel {

void RegisterObjectExports() {
    RegisterSyncObjectExports();
    RegisterWaitExports();
    RegisterThreadExports();
    RegisterTimerExports();
    RegisterExceptionExports();
}

} // namespace kernel
