#pragma once

// First-fit allocation of address ranges, with bounds and alignment. Not locked: the memory lock
// guards every instance.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace memory {

class RangeAllocator {
public:
    static constexpr uint64_t NONE = ~uint64_t{0};

    // Manages [first, end); alignments are counted from `origin`.
    RangeAllocator(uint64_t first, uint64_t end, uint64_t origin);

    // The lowest address a with a % alignment == origin % alignment, lowest <= a and
    // a + size - 1 <= highest whose range is free; NONE when there is none.
    uint64_t Find(uint64_t size, uint64_t alignment, uint64_t lowest, uint64_t highest) const;
    // Marks a free range used; false when any of it is not free.
    bool Take(uint64_t address, uint64_t size);
    // Frees the block that starts at `address`; its size, or 0 when no block starts there.
    uint64_t Release(uint64_t address);
    uint64_t SizeOf(uint64_t address) const;
    uint64_t UsedBytes() const { return used_bytes_; }
    size_t BlockCount() const { return used_.size(); }

private:
    uint64_t alignUp(uint64_t address, uint64_t alignment) const;
    bool fits(uint64_t start, uint64_t size, uint64_t alignment, uint64_t lowest, uint64_t highest,
              uint64_t range_size, uint64_t& found) const;
    size_t bucketOf(uint64_t address) const { return (address - first_) >> BUCKET_SHIFT; }
    void refresh(uint64_t address);

    // The first bucket at or after `from` holding a free range of `size` bytes, or NO_BUCKET.
    size_t firstBucketAtLeast(size_t from, uint64_t size) const;

    // The largest free range starting in each 4 KB bucket, as the leaves of a max tree
    // (leaves at leaves_ + bucket), so that a search jumps over buckets where nothing can fit.
    static constexpr int BUCKET_SHIFT = 12;
    static constexpr size_t NO_BUCKET = ~size_t{0};
    uint64_t first_;
    uint64_t end_;
    size_t leaves_;
    std::vector<uint64_t> largest_;
    uint64_t origin_;
    uint64_t used_bytes_ = 0;
    std::map<uint64_t, uint64_t> free_; // start -> size
    std::map<uint64_t, uint64_t> used_; // start -> size
};

} // namespace memory
