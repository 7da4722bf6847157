#pragma once

// Calls DirectSound hooks the way translated code does: arguments and a return address on a
// guest stack in system memory, then the hook; checks that it popped what it should.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "runtime/devices/audio/hooks.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/x86_context.h"

namespace audiotest {

struct HookCall {
    static constexpr uint32_t STACK_BYTES = 64 * 1024;
    X86Context context;

    HookCall() {
        const uint32_t stack = memory::AllocateSystem(STACK_BYTES, 16);
        context.esp = stack + STACK_BYTES;
    }

    // Pushes the arguments last first and a return address, runs the hook; returns eax.
    uint32_t operator()(dsound::Hook hook, std::initializer_list<uint32_t> args) {
        const uint32_t before = context.esp;
        for (auto arg = args.end(); arg != args.begin();) {
            --arg;
            context.esp -= 4;
            std::memcpy(memory::GuestBase() + context.esp, &*arg, 4);
        }
        context.esp -= 4;
        const uint32_t return_address = 0x00012345;
        std::memcpy(memory::GuestBase() + context.esp, &return_address, 4);
        hook(context, memory::GuestBase());
        EXPECT_EQ(context.esp, before) << "the hook pops its return address and arguments";
        context.esp = before;
        return context.eax;
    }
};

inline uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

} // namespace audiotest
