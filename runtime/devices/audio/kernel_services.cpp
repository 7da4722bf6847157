#include "runtime/devices/audio/kernel_services.h"

#include <thread>

#include "runtime/devices/audio/engine.h"
#include "runtime/shell/x86_context.h"

namespace dsound {

void StartGuestThread(const char*, void (*body)(X86Context& context)) {
    std::thread([body] {
        X86Context context;
        body(context);
    }).detach();
}

void SignalGuestEvent(uint32_t) {}

} // namespace dsound
