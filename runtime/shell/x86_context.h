#pragma once

// The calling contract between the runtime and the translated game code.
// The same declarations are shipped to the translator's output (compiler/include/).

#include <cstddef>
#include <cstdint>

struct X86Context {
    // General registers, in this order.
    uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
    uint32_t fs_base = 0; // guest address of the thread's processor block
    uint32_t eflags = 0;
    double st[8] = {}; // x87 register stack; ST(i) is st[(top + i) & 7]
    uint32_t top = 0;  // 3-bit x87 stack top
    uint32_t fpu_control = 0x27F;
    uint32_t mxcsr = 0x1F80;
    uint32_t reserved0[3] = {};
    uint8_t xmm[8][16] = {};
    uint8_t reserved1[80] = {};
    // Rollback saves everything above this line; the fields below are not guest state.
    uint32_t last_indirect_target = 0;

    // Runs guest code from the host: saves the registers, pushes the arguments (last first)
    // and the return sentinel, calls through x86_icall, restores the registers, returns eax.
    static uint32_t callGuest(X86Context& context, uint32_t guest_function, const uint32_t* args,
                              uint32_t count);
};

inline constexpr size_t X86_CONTEXT_SAVED_BYTES = 336;
static_assert(offsetof(X86Context, last_indirect_target) == X86_CONTEXT_SAVED_BYTES);

// Every translated function and every hook.
using X86Func = void (*)(X86Context& context, uint8_t* guest_base);

// Thrown by x86_icall when the target is a continuation inside translated code; the game-code
// library catches it and calls x86_resume.
struct X86Resume {
    uint32_t address;
    uint32_t esp;
};

// Pseudo guest addresses.
inline constexpr uint32_t KERNEL_PSEUDO_BASE = 0xFE000000;   // + 4 * ordinal
inline constexpr uint32_t CALLBACK_PSEUDO_BASE = 0xFD000000; // + 4 * callback index
inline constexpr uint32_t GUEST_RETURN_SENTINEL = 0xFFFFFFF0;
