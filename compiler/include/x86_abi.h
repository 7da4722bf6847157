#pragma once

// The calling contract between the runtime and the translated game code. Translated code is
// compiled against this header; the runtime includes the same file, so both sides agree on every
// layout below.

#include <cstddef>
#include <cstdint>

// The guest CPU state of one guest thread. Zeroed, and kept on the host stack of the thread that
// runs the guest thread.
struct X86Context {
    // General registers, in this order.
    uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
    uint32_t fs_base = 0; // guest address of the thread's processor block
    uint32_t eflags = 0;
    double st[8] = {}; // x87 register stack; ST(i) is st[(top + i) & 7]
    uint32_t top = 0;  // 3-bit x87 stack top: a push is top - 1, a pop top + 1 (mod 8)
    uint32_t fpu_control = 0x27F;
    uint32_t mxcsr = 0x1F80;
    uint32_t reserved0[3] = {};
    uint8_t xmm[8][16] = {};
    uint8_t reserved1[80] = {};
    // Rollback saves everything above this line; the fields below are not guest state.
    uint32_t last_indirect_target = 0; // written by x86_icall

    // Runs guest code from the host on this thread's context: saves eax..edi, pushes the
    // arguments (last first) and the return sentinel, calls through x86_icall, restores eax..edi
    // and returns the eax the guest function left. A caller may set ecx first to pass an object.
    static uint32_t callGuest(X86Context& context, uint32_t guest_function, const uint32_t* args,
                              uint32_t count);
};

inline constexpr size_t X86_CONTEXT_SAVED_BYTES = 336;
static_assert(offsetof(X86Context, eax) == 0 && offsetof(X86Context, edi) == 28);
static_assert(offsetof(X86Context, fs_base) == 32 && offsetof(X86Context, st) == 40);
static_assert(offsetof(X86Context, top) == 104 && offsetof(X86Context, xmm) == 128);
static_assert(offsetof(X86Context, last_indirect_target) == X86_CONTEXT_SAVED_BYTES);

// Every translated function and every hook. A hook reads its stack arguments at esp + 4, + 8, ...,
// leaves its result in eax and pops its return address and stdcall arguments itself.
using X86Func = void (*)(X86Context& context, uint8_t* guest_base);

// Continue guest execution at `address` with the stack pointer `esp`. Thrown by x86_icall for a
// continuation target and by hooks; translated code catches it and calls x86_resume.
struct X86Resume {
    uint32_t address;
    uint32_t esp;
};

// One entry of the library's tables, sorted by strictly rising address and ended by {0, nullptr}.
struct X86FuncMapping {
    uint32_t address;
    X86Func function;
};

// Pseudo guest addresses.
inline constexpr uint32_t KERNEL_PSEUDO_BASE = 0xFE000000;   // + 4 * ordinal
inline constexpr uint32_t CALLBACK_PSEUDO_BASE = 0xFD000000; // + 4 * callback index
inline constexpr uint32_t GUEST_RETURN_SENTINEL = 0xFFFFFFF0;
inline constexpr uint32_t CALLBACK_PSEUDO_SLOTS = 0x00400000;
static_assert(CALLBACK_PSEUDO_BASE + 4 * CALLBACK_PSEUDO_SLOTS <= KERNEL_PSEUDO_BASE);

extern "C" {

// Exported by the game-code library.
extern const X86FuncMapping X86FuncMappings[];  // every translated function entry
extern const X86FuncMapping X86Continuations[]; // places inside functions a resume may reach
extern const uint32_t X86CodeBase;              // guest range of the translated code
extern const uint32_t X86CodeEnd;               // one past its end
extern const uint32_t X86EntryPoint;            // guest address of the image's entry

// Exported by the runtime.
// An indirect call or jump to `target`: kernel pseudo address, host callback, translated
// function, or continuation (throws X86Resume); anything else logs and traps.
void x86_icall(X86Context& context, uint8_t* guest_base, uint32_t target);
// A direct call of kernel export `ordinal`.
void x86_kernel(X86Context& context, uint8_t* guest_base, uint32_t ordinal);
// Guest code reached a place the translator could not handle; never returns.
[[noreturn]] void x86_trap(X86Context& context, uint8_t* guest_base, uint32_t address);
// Continues at a caught X86Resume.
void x86_resume(X86Context& context, uint8_t* guest_base, const X86Resume& resume);
// Trace point of a translated block (for debugging builds of the game code).
void x86_trace(X86Context& context, uint8_t* guest_base, uint32_t address);
// A privileged instruction at `address`: logged once, otherwise ignored.
void x86_priv(X86Context& context, uint8_t* guest_base, uint32_t address);
// rdtsc: edx:eax from guest time.
void x86_rdtsc(X86Context& context);
// cpuid: the same fixed answers on every PC, for the leaf in eax.
void x86_cpuid(X86Context& context);

// Math with identical results on every PC (the guest's x87 transcendental instructions).
double x86_sin(double x);
double x86_cos(double x);
double x86_tan(double x);
double x86_atan2(double y, double x);
double x86_exp2(double x);
double x86_log2(double x);

} // extern "C"
