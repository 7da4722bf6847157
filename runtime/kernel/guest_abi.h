#pragma once

// The guest side of kernel exports and `sub_` hooks, written once: stack arguments at esp + 4,
// + 8, ... (read through the checked accessor, so a word past the stack's end reads as 0), the
// result in eax (and edx), and for hooks the pop of the return address and stdcall arguments.
// Kernel exports are popped by the export dispatcher; hooks pop themselves with Return.

#include <cstdint>
#include <type_traits>

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/x86_context.h"

namespace guest {

// Stack argument `index` (0 = first) as T: one word, or for an 8-byte T the two words from
// `index` on (low word first).
template <typename T = uint32_t>
T Arg(const X86Context& context, uint32_t index) {
    static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 8),
                  "a stack argument is one or two 32-bit words");
    return ReadOr<T>(context.esp + 4 + 4 * index);
}

inline float ArgFloat(const X86Context& context, uint32_t index) {
    return Arg<float>(context, index);
}

inline void SetResult64(X86Context& context, uint64_t value) {
    context.eax = static_cast<uint32_t>(value);
    context.edx = static_cast<uint32_t>(value >> 32);
}

// A hook's stdcall return: the return address and `popped_words` argument words come off.
inline void Pop(X86Context& context, uint32_t popped_words) {
    context.esp += 4 + 4 * popped_words;
}

inline void Return(X86Context& context, uint32_t result, uint32_t popped_words) {
    context.eax = result;
    Pop(context, popped_words);
}

} // namespace guest

// Defines the `sub_<address>` export that the game-code library's call of that guest address (or
// pseudo address) resolves to, running `hook`: GUEST_HOOK_EXPORT(xapi::HookGetState, 00378FCC).
#define GUEST_HOOK_EXPORT(hook, address)                                                           \
    extern "C" void sub_##address(X86Context& context, uint8_t* guest_base) {                      \
        hook(context, guest_base);                                                                 \
    }
