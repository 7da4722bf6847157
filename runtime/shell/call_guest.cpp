/*
 * Lets host code call a guest function: it builds an x86 stack frame in guest memory, dispatches,
 * and hands back EAX with the caller's registers restored. X86Context::callGuest runs the
 * installed hook first, then supplies the process's guest base.
 */
#include "runtime/shell/call_guest.h"

#include <atomic>
#include <cstring>

#include "runtime/kernel/memory.h"
#include "runtime/shell/guest_call_hook.h"

namespace {

std::atomic<GuestCallHook> g_guest_call_hook{nullptr};

} // namespace

GuestCallHook SetGuestCallHook(GuestCallHook hook) {
    // Returns the previous hook, so a caller can put it back.
    return g_guest_call_hook.exchange(hook);
}

uint32_t callGuestWithBase(X86Context& context, uint8_t* guest_base, uint32_t guest_function,
                           const uint32_t* args, uint32_t count) {
    const uint32_t saved[8] = {context.eax, context.ecx, context.edx, context.ebx,
                               context.esp, context.ebp, context.esi, context.edi};
    // Pushes the last argument first. From ESP 0x1000, two arguments land at 0xFFC and 0xFF8, and
    // the sentinel at 0xFF4.
    for (uint32_t i = count; i-- > 0;) {
        context.esp -= 4;
        std::memcpy(guest_base + context.esp, &args[i], 4);
    }
    context.esp -= 4;
    const uint32_t sentinel = GUEST_RETURN_SENTINEL;
    std::memcpy(guest_base + context.esp, &sentinel, 4);
    x86_icall(context, guest_base, guest_function);
    const uint32_t result = context.eax;
    context.eax = saved[0];
    context.ecx = saved[1];
    context.edx = saved[2];
    context.ebx = saved[3];
    // Restoring ESP drops the frame whether or not the callee popped its arguments.
    context.esp = saved[4];
    context.ebp = saved[5];
    context.esi = saved[6];
    context.edi = saved[7];
    return result;
}

uint32_t X86Context::callGuest(X86Context& context, uint32_t guest_function, const uint32_t* args,
                               uint32_t count) {
    if (const GuestCallHook hook = g_guest_call_hook.load(std::memory_order_relaxed)) {
        hook();
    }
    return callGuestWithBase(context, memory::GuestBase(), guest_function, args, count);
}
