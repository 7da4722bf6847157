#include "runtime/kernel/range_allocator.h"

#include <algorithm>
#include <iterator>

namespace memory {

RangeAllocator::RangeAllocator(uint64_t first, uint64_t end, uint64_t origin) : origin_(origin) {
    free_[first] = end - first;
}

uint64_t RangeAllocator::alignUp(uint64_t address, uint64_t alignment) const {
    const uint64_t offset = address - origin_;
    return origin_ + (offset + alignment - 1) / alignment * alignment;
}

uint64_t RangeAllocator::Find(uint64_t size, uint64_t alignment, uint64_t lowest,
                              uint64_t highest) const {
    if (size == 0 || alignment == 0 || lowest > highest || lowest < origin_) {
        return NONE;
    }
    auto range = free_.upper_bound(lowest);
    if (range != free_.begin()) {
        range = std::prev(range);
    }
    for (; range != free_.end() && range->first <= highest; ++range) {
        const uint64_t end = range->first + range->second;
        const uint64_t candidate = alignUp(std::max(range->first, lowest), alignment);
        if (candidate + size <= end && candidate + size - 1 <= highest) {
            return candidate;
        }
    }
    return NONE;
}

bool RangeAllocator::Take(uint64_t address, uint64_t size) {
    auto range = free_.upper_bound(address);
    if (range == free_.begin()) {
        return false;
    }
    range = std::prev(range);
    const uint64_t start = range->first;
    const uint64_t end = start + range->second;
    if (address + size > end) {
        return false;
    }
    free_.erase(range);
    if (address > start) {
        free_[start] = address - start;
    }
    if (address + size < end) {
        free_[address + size] = end - (address + size);
    }
    used_[address] = size;
    used_bytes_ += size;
    return true;
}

uint64_t RangeAllocator::Release(uint64_t address) {
    const auto block = used_.find(address);
    if (block == used_.end()) {
        return 0;
    }
    uint64_t start = block->first;
    const uint64_t size = block->second;
    uint64_t end = start + size;
    used_.erase(block);
    used_bytes_ -= size;
    auto next = free_.lower_bound(start);
    if (next != free_.end() && next->first == end) {
        end += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        const auto previous = std::prev(next);
        if (previous->first + previous->second == start) {
            start = previous->first;
            free_.erase(previous);
        }
    }
    free_[start] = end - start;
    return size;
}

uint64_t RangeAllocator::SizeOf(uint64_t address) const {
    const auto block = used_.find(address);
    return block == used_.end() ? 0 : block->second;
}

} // namespace memory
