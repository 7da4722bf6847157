/*
 * Starts host threads that run guest code and sets guest events by handle. Neither call reports
 * failure to its caller: a thread that cannot start is logged, and a handle that does not resolve
 * is ignored.
 */
#include "runtime/devices/audio/kernel_services.h"

#include "runtime/devices/audio/engine.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/log.h"
#include "runtime/shell/x86_context.h"

namespace dsound {

void StartGuestThread(const char* name, void (*body)(X86Context& context)) {
    if (!kernel::StartHostThread(name, body)) {
        logMessage(3, "dsound: the %s thread could not start", name);
    }
}

void SignalGuestEvent(uint32_t handle) {
    if (auto object = kernel::ReferenceHandle(handle)) {
        kernel::SetEvent(object);
    }
}

} // namespace dsound
