#pragma once

// A real guest space for tests that read guest memory: headers in the system region, data in
// the console-memory window, written through the host view.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/kernel/memory.h"

namespace gpu::testing {

class GuestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory::Reserve()); }
    void TearDown() override {
        for (uint32_t a : m_contiguous) {
            memory::FreeContiguous(a);
        }
        for (uint32_t a : m_system) {
            memory::FreeSystem(a);
        }
    }

    static uint8_t* At(uint32_t address) { return memory::GuestBase() + address; }
    static void Write(uint32_t address, const void* bytes, size_t size) {
        std::memcpy(At(address), bytes, size);
    }
    template <class T>
    static void Put(uint32_t address, T value) {
        Write(address, &value, sizeof value);
    }
    template <class T>
    static T Get(uint32_t address) {
        T value;
        std::memcpy(&value, At(address), sizeof value);
        return value;
    }

    // Zeroed console memory; its guest address in the 0x80000000 view.
    uint32_t Contiguous(uint32_t bytes) {
        const uint32_t a = memory::AllocateContiguous(bytes, 0, 0xFFFFFFFF, 4096);
        EXPECT_NE(a, 0u);
        m_contiguous.push_back(a);
        return a;
    }
    // A texture (type 4) header whose Data word is the physical address of `data`.
    uint32_t Header(uint32_t data, uint32_t format_word, uint32_t size_word = 0,
                    uint32_t common = 0x00040001) {
        const uint32_t h = memory::AllocateSystem(24, 16);
        EXPECT_NE(h, 0u);
        m_system.push_back(h);
        const uint32_t words[5] = {common, memory::PhysicalAddress(data), 0, format_word,
                                   size_word};
        Write(h, words, sizeof words);
        return h;
    }

    static constexpr uint32_t FormatWord(uint32_t code, uint32_t log_w, uint32_t log_h,
                                         uint32_t levels = 1) {
        return 0x20u | code << 8 | levels << 16 | log_w << 20 | log_h << 24;
    }
    static constexpr uint32_t SizeWord(uint32_t w, uint32_t h, uint32_t pitch) {
        return (w - 1) | (h - 1) << 12 | (pitch / 64 - 1) << 24;
    }

private:
    std::vector<uint32_t> m_contiguous, m_system;
};

} // namespace gpu::testing
