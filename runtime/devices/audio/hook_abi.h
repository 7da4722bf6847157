#pragma once

// The guest side of a DirectSound hook: stdcall arguments from the guest stack at esp + 4 on,
// the result in eax, the return address and the arguments popped.

#include <cstdint>
#include <cstring>

#include "runtime/devices/audio/guest.h"
#include "runtime/shell/x86_context.h"

namespace dsound {

inline uint32_t Arg(const X86Context& context, uint32_t index) {
    return Read32(context.esp + 4 + 4 * index);
}

inline float ArgFloat(const X86Context& context, uint32_t index) {
    const uint32_t bits = Arg(context, index);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

inline void Finish(X86Context& context, uint32_t result, uint32_t popped_args) {
    context.eax = result;
    context.esp += 4 + 4 * popped_args;
}

} // namespace dsound
