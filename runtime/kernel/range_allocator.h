#pragma once

// First-fit allocation of address ranges, with bounds and alignment. Not locked: the memory lock
// guards every instance.

#include <cstddef>
#include <cstdint>
#include <map>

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

    uint64_t origin_;
    uint64_t used_bytes_ = 0;
    std::map<uint64_t, uint64_t> free_; // start -> size
    std::map<uint64_t, uint64_t> used_; // start -> size
};

} // namespace memory
