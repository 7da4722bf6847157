/*
 * Runs RangeAllocator beside a slow first-fit model and requires the same answer at each step.
 * Both begin empty over the same 4 MB range, and a seeded generator decides whether to release a
 * live block or look for a new one. Find only names an address, so a successful search is followed
 * by Take and by the same entry in the model's map; the two must change together or later answers
 * drift apart.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "runtime/kernel/range_allocator.h"

namespace {

// First fit as the allocators promise it, the slow way: the lowest aligned address at or above
// `lowest` that overlaps no block and ends by `highest`.
struct NaiveModel {
    // end is one past the last usable address, whereas the highest bound given to find is itself
    // usable. Alignment is counted from origin.
    uint64_t first, end, origin;
    std::map<uint64_t, uint64_t> used;

    uint64_t alignUp(uint64_t address, uint64_t alignment) const {
        // The address must not lie below origin, or the unsigned difference wraps. Division is
        // used because an alignment such as 48 is no power of two: from origin 0, address 100
        // gives 147 / 48 = 3, so 144.
        return origin + (address - origin + alignment - 1) / alignment * alignment;
    }

    uint64_t find(uint64_t size, uint64_t alignment, uint64_t lowest, uint64_t highest) const {
        uint64_t candidate = alignUp(std::max(lowest, first), alignment);
        for (;;) {
            if (candidate + size > end || candidate + size - 1 > highest) {
                return memory::RangeAllocator::NONE;
            }
            bool moved = false;
            for (const auto& [start, length] : used) {
                // Two ranges overlap when each starts before the other ends, so blocks that merely
                // touch do not count.
                if (start < candidate + size && candidate < start + length) {
                    // The aligned address after this block may run into another one, so the scan
                    // starts again. The candidate only moves up, so the search ends at a gap or at
                    // a bound.
                    candidate = alignUp(start + length, alignment);
                    moved = true;
                    break;
                }
            }
            if (!moved) {
                return candidate;
            }
        }
    }
};

TEST(RangeAllocatorTest, MatchesFirstFitUnderRandomUse) {
    constexpr uint64_t FIRST = 0xB0000000;
    constexpr uint64_t END = FIRST + (4 << 20);
    memory::RangeAllocator allocator(FIRST, END, 0);
    NaiveModel model{FIRST, END, 0, {}};
    std::mt19937_64 random(42);
    const uint64_t alignments[] = {16, 16, 64, 48, 4096, 0x10000};
    std::vector<uint64_t> live;
    for (int step = 0; step < 6000; ++step) {
        if (!live.empty() && random() % 3 == 0) {
            const size_t victim = random() % live.size();
            const uint64_t size = model.used.at(live[victim]);
            ASSERT_EQ(allocator.Release(live[victim]), size);
            model.used.erase(live[victim]);
            live.erase(live.begin() + static_cast<ptrdiff_t>(victim));
            continue;
        }
        // Sizes are multiples of 16. About one draw in eight may reach 4096 * 16 = 64 KB, and the
        // others stop at 1 KB.
        const uint64_t size = 16 * (1 + random() % (random() % 8 == 0 ? 4096 : 64));
        const uint64_t alignment = alignments[random() % 6];
        uint64_t lowest = FIRST;
        uint64_t highest = END - 1;
        if (random() % 4 == 0) {
            lowest = FIRST + random() % (END - FIRST);
            // The result lies between lowest and END - 1. A narrow window often holds no fit, and
            // then both sides must answer NONE.
            highest = lowest + random() % (END - lowest);
        }
        const uint64_t expected = model.find(size, alignment, lowest, highest);
        ASSERT_EQ(allocator.Find(size, alignment, lowest, highest), expected)
            << "step " << step << " size " << size << " alignment " << alignment;
        if (expected != memory::RangeAllocator::NONE) {
            ASSERT_TRUE(allocator.Take(expected, size));
            model.used[expected] = size;
            live.push_back(expected);
        }
    }
    EXPECT_FALSE(allocator.Take(live.empty() ? FIRST : live.front(), 16)); // in use
    // The alignments are all multiples of 16, as is FIRST, so no block can start 8 bytes in, and
    // the release returns 0.
    EXPECT_EQ(allocator.Release(FIRST + 8), 0u);
}

} // namespace
