// The runtime's exports to the game-code library (declared in compiler/include/x86_abi.h).

#include <cstdio>
#include <cstring>

#include "runtime/kernel/clock.h"
#include "runtime/kernel/exports.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/shell/x86_context.h"

namespace {

// The guest's processor: a 733 MHz Pentium III.
constexpr uint64_t GUEST_TSC_HZ = 733333333;

// Copies the four bytes as they lie in memory, so on a little-endian host the first character
// becomes the low byte, which is the order CPUID uses for its vendor string: "Genu" gives
// 0x756E6547.
uint32_t ascii32(const char* four) {
    uint32_t value;
    std::memcpy(&value, four, 4);
    return value;
}

} // namespace

// The target's range picks one kind of lookup, highest range first, and a lookup that fails inside
// its range tries no other kind but goes on to the trap. The target is recorded before anything
// runs, so a trap raised further down can name it.
extern "C" void x86_icall(X86Context& context, uint8_t* guest_base, uint32_t target) {
    context.last_indirect_target = target;
    if (target >= KERNEL_PSEUDO_BASE) {
        const uint32_t offset = target - KERNEL_PSEUDO_BASE;
        // Export addresses lie four bytes apart: base + 8 is export 2, while base + 6 or an index
        // past the table falls through to the trap.
        if ((offset & 3) == 0 && offset / 4 < kernel::EXPORT_COUNT) {
            kernel::CallExport(context, guest_base, offset / 4);
            return;
        }
    } else if (target >= CALLBACK_PSEUDO_BASE) {
        if (X86Func callback = hostCallback(target)) {
            callback(context, guest_base);
            return;
        }
    } else if (X86Func function = lookupGuestFunction(target)) {
        function(context, guest_base);
        return;
    } else if (gamecode::LookupContinuation(target)) {
        // Throwing unwinds the host frames up to the handler; esp travels along because x86_resume
        // puts it back before it runs the code at the target.
        throw X86Resume{target, context.esp};
    }
    char reason[128];
    std::snprintf(
        reason, sizeof reason,
        "x86: call to %08X has no translated function (esp %08X, last indirect call %08X)", target,
        context.esp, context.last_indirect_target);
    guestTrap(&context, reason);
}

// The direct route for a call whose export number is already known; it meets x86_icall's kernel
// branch in the same dispatcher.
extern "C" void x86_kernel(X86Context& context, uint8_t* guest_base, uint32_t ordinal) {
    kernel::CallExport(context, guest_base, ordinal);
}

extern "C" void x86_trap(X86Context& context, uint8_t*, uint32_t address) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "x86: a trap at %08X (esp %08X, last indirect call %08X)",
                  address, context.esp, context.last_indirect_target);
    guestTrap(&context, reason);
}

// Tries continuations before function entries. The call at the end relies on guestTrap not
// returning, since `next` is null in that case.
extern "C" void x86_resume(X86Context& context, uint8_t* guest_base, const X86Resume& resume) {
    context.esp = resume.esp;
    X86Func next = gamecode::LookupContinuation(resume.address);
    if (!next) {
        next = lookupGuestFunction(resume.address);
    }
    if (!next) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "x86: resume at %08X has no translated code",
                      resume.address);
        guestTrap(&context, reason);
    }
    context.last_indirect_target = resume.address;
    next(context, guest_base);
}

extern "C" void x86_trace(X86Context& context, uint8_t*, uint32_t address) {
    logMessage(1, "x86: trace %08X esp %08X eax %08X", address, context.esp, context.eax);
}

// Touches no register, so the guest goes on as if the instruction had done nothing.
extern "C" void x86_priv(X86Context&, uint8_t*, uint32_t address) {
    LOG_FIRST_FEW(1, 3, "x86: privileged instruction at %08X ignored", address);
}

// One second of guest time, 1000000000 ns, gives 733333333 ticks. The product needs 128 bits
// because it would pass 64 bits after about 25 seconds; the low and high halves of the count go to
// eax and edx.
extern "C" void x86_rdtsc(X86Context& context) {
    // Guest time, so an installed time source steers the time-stamp counter too.
    const unsigned __int128 ticks =
        static_cast<unsigned __int128>(kernel::GuestTimeNs()) * GUEST_TSC_HZ / 1000000000u;
    context.eax = static_cast<uint32_t>(ticks);
    context.edx = static_cast<uint32_t>(ticks >> 32);
}

extern "C" void x86_cpuid(X86Context& context) {
    // eax is both the request and a result, so the leaf is saved before the registers are cleared.
    // Leaves without a case return those zeros.
    const uint32_t leaf = context.eax;
    context.eax = context.ebx = context.ecx = context.edx = 0;
    switch (leaf) {
    case 0:
        context.eax = 2;
        context.ebx = ascii32("Genu");
        context.edx = ascii32("ineI");
        context.ecx = ascii32("ntel");
        break;
    case 1:
        context.eax = 0x00000683; // family 6, model 8, stepping 3
        context.edx = 0x0383F9FF; // fpu ... tsc cx8 ... cmov ... mmx fxsr sse
        break;
    case 2:
        context.eax = 0x03020101; // cache and TLB descriptors
        context.edx = 0x0C040882;
        break;
    default:
        break;
    }
}
