#pragma once

// Calls kernel exports the way translated code does: arguments and a return address on a guest
// stack in system memory, then CallExport.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"

struct GuestCall {
    static constexpr uint32_t STACK_BYTES = 64 * 1024;
    static constexpr uint32_t RETURN_ADDRESS = 0x00012345;

    X86Context context;
    uint32_t stack_base = 0;

    GuestCall() {
        kernel::InitExports();
        stack_base = memory::AllocateSystem(STACK_BYTES, 16);
        context.esp = stack_base + STACK_BYTES;
    }

    uint8_t* base() const { return memory::GuestBase(); }

    // An aligned word is read atomically: the clock thread and guest threads under test store
    // such words atomically while the test watches them.
    uint32_t read32(uint32_t address) const {
        if (address % 4 == 0) {
            return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base() + address))
                .load(std::memory_order_acquire);
        }
        uint32_t value;
        std::memcpy(&value, base() + address, 4);
        return value;
    }
    void write32(uint32_t address, uint32_t value) { std::memcpy(base() + address, &value, 4); }

    // Pushes the arguments last first and a return address, runs the export and checks what the
    // dispatcher popped for its calling convention. Returns eax.
    uint32_t call(const char* name, std::initializer_list<uint32_t> args) {
        const uint32_t ordinal = kernel::ExportOrdinal(name);
        EXPECT_NE(ordinal, 0u) << name;
        const uint32_t before = context.esp;
        for (auto arg = args.end(); arg != args.begin();) {
            --arg;
            context.esp -= 4;
            write32(context.esp, *arg);
        }
        context.esp -= 4;
        write32(context.esp, RETURN_ADDRESS);
        kernel::CallExport(context, base(), ordinal);
        const kernel::KernelExport* entry = kernel::FindExport(ordinal);
        if (entry->convention == kernel::CallingConvention::Cdecl) {
            EXPECT_EQ(context.esp, before - 4 * static_cast<uint32_t>(args.size())) << name;
            context.esp = before;
        } else {
            EXPECT_EQ(context.esp, before) << name;
        }
        return context.eax;
    }
};
