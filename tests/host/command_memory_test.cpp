#include "host/d3d12/command_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using host::d3d12::CommandMemory;

std::vector<void*> allocate(CommandMemory& memory, size_t count, size_t size) {
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i) {
        blocks.push_back(memory.Allocate(size, 16));
        std::memset(blocks.back(), static_cast<int>(i), size);
    }
    return blocks;
}

std::set<void*> asSet(const std::vector<void*>& blocks) {
    return {blocks.begin(), blocks.end()};
}

TEST(CommandMemory, BlocksFreedOnAnyThreadAreUsedAgainByTheThreadThatClaimedIt) {
    CommandMemory memory;
    const std::vector<void*> first = allocate(memory, 100, 100);
    // Freed by a driver thread: kept aside, then taken back at once by the user's thread.
    std::thread([&] {
        for (void* block : first) {
            memory.Free(block);
        }
    }).join();
    const std::vector<void*> again = allocate(memory, 100, 100);
    EXPECT_EQ(asSet(again), asSet(first));
    // Another thread claims it, as a reset on another thread does: its frees and allocations
    // go on with the same blocks.
    std::thread([&] {
        memory.Claim();
        for (void* block : again) {
            memory.Free(block);
        }
        const std::vector<void*> last = allocate(memory, 100, 100);
        EXPECT_EQ(asSet(last), asSet(first));
        for (void* block : last) {
            memory.Free(block);
        }
    }).join();
}

TEST(CommandMemory, AReallocationKeepsTheContentsAcrossSizesAndIntoSystemBlocks) {
    CommandMemory memory;
    auto* block = static_cast<unsigned char*>(memory.Allocate(40, 8));
    for (unsigned i = 0; i < 40; ++i) {
        block[i] = static_cast<unsigned char>(i);
    }
    for (size_t size : {200u, 3000u, 20000u, 16u}) {
        block = static_cast<unsigned char*>(memory.Reallocate(block, size, 8));
        ASSERT_NE(block, nullptr);
        for (unsigned i = 0; i < std::min<size_t>(size, 40); ++i) {
            EXPECT_EQ(block[i], i) << "size " << size;
        }
    }
    memory.Free(block);
    EXPECT_EQ(memory.Allocate(16, 128), nullptr); // more alignment than the driver asks for
}

} // namespace
