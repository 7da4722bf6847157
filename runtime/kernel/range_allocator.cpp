/*
 * Finds the lowest fitting address in a map of free ranges and keeps used blocks in a second map
 * by start address. Find changes nothing: its result has to be passed to Take, which splits the
 * free range around the block. Release gives a block back and joins it with free neighbours. Code
 * that changes free_ must then refresh the affected buckets, because Find skips buckets on the
 * word of the largest_ tree.
 */
#include "runtime/kernel/range_allocator.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace memory {

// Node n has children 2n and 2n + 1, so the leaf count is a power of two. A span of 64 KB gives 16
// + 1 buckets, rounded up to 32 leaves and 64 nodes. leaves_ must stay declared before largest_,
// whose size depends on it.
RangeAllocator::RangeAllocator(uint64_t first, uint64_t end, uint64_t origin)
    : first_(first), end_(end), leaves_(std::bit_ceil(((end - first) >> BUCKET_SHIFT) + 1)),
      largest_(2 * leaves_, 0), origin_(origin) {
    free_[first] = end - first;
    refresh(first);
}

// With 8 leaves and `from` 3, the search starts at node 11, climbs through 5 to 2 and tries its
// sibling 3, which covers buckets 4 to 7. Climbing past the root, node 1, means nothing to the
// right is large enough.
size_t RangeAllocator::firstBucketAtLeast(size_t from, uint64_t size) const {
    if (from >= leaves_) {
        return NO_BUCKET;
    }
    // Up from the leaf until a right sibling (or the leaf itself) can hold the size...
    size_t node = leaves_ + from;
    if (largest_[node] < size) {
        for (;;) {
            while (node & 1) { // a right child: its right neighbours are the parent's
                node >>= 1;
                if (node == 0) {
                    return NO_BUCKET;
                }
            }
            ++node; // the right sibling
            if (largest_[node] >= size) {
                break;
            }
        }
    }
    // ...then down to its leftmost leaf that can.
    while (node < leaves_) {
        // Trying the left child first yields the lowest bucket.
        node = largest_[2 * node] >= size ? 2 * node : 2 * node + 1;
    }
    return node - leaves_;
}

// Recomputes the leaf for the bucket of `address` from free_, then each ancestor up to the root.
// Addresses outside the span are ignored, so callers may pass the end of a block that reaches
// end_.
void RangeAllocator::refresh(uint64_t address) {
    if (address < first_ || address >= end_) {
        return;
    }
    const size_t bucket = bucketOf(address);
    const uint64_t bucket_start = first_ + (uint64_t{bucket} << BUCKET_SHIFT);
    uint64_t largest = 0;
    for (auto range = free_.lower_bound(bucket_start);
         range != free_.end() && range->first < bucket_start + (uint64_t{1} << BUCKET_SHIFT);
         ++range) {
        // A range counts with its full size in the bucket where it starts, even if it runs on into
        // later ones.
        largest = std::max(largest, range->second);
    }
    size_t node = leaves_ + bucket;
    largest_[node] = largest;
    for (node >>= 1; node != 0; node >>= 1) {
        largest_[node] = std::max(largest_[2 * node], largest_[2 * node + 1]);
    }
}

bool RangeAllocator::fits(uint64_t start, uint64_t size, uint64_t alignment, uint64_t lowest,
                          uint64_t highest, uint64_t range_size, uint64_t& found) const {
    // Aligning may move the candidate forward, so the room is checked from the aligned address,
    // not from the start of the range.
    const uint64_t candidate = alignUp(std::max(start, lowest), alignment);
    if (candidate + size <= start + range_size && candidate + size - 1 <= highest) {
        found = candidate;
        return true;
    }
    return false;
}

// Rounds up by division, so the alignment need not be a power of two. The address must not lie
// below origin_, or the unsigned offset wraps; Find refuses such a `lowest`.
uint64_t RangeAllocator::alignUp(uint64_t address, uint64_t alignment) const {
    const uint64_t offset = address - origin_;
    return origin_ + (offset + alignment - 1) / alignment * alignment;
}

uint64_t RangeAllocator::Find(uint64_t size, uint64_t alignment, uint64_t lowest,
                              uint64_t highest) const {
    if (size == 0 || alignment == 0 || lowest > highest || lowest < origin_) {
        return NONE;
    }
    uint64_t found;
    auto range = free_.upper_bound(lowest);
    // The range before may start at or below `lowest` and still reach past it, so it is tried
    // first.
    if (range != free_.begin()) {
        const auto holding = std::prev(range);
        if (fits(holding->first, size, alignment, lowest, highest, holding->second, found)) {
            return found;
        }
    }
    while (range != free_.end() && range->first <= highest) {
        const size_t bucket = bucketOf(range->first);
        // Nothing starting in this bucket is large enough, so the search jumps to the next bucket
        // that has such a range. A range that is large enough can still fail on alignment or
        // bounds, and then the walk goes on one range at a time.
        if (largest_[leaves_ + bucket] < size) {
            const size_t next = firstBucketAtLeast(bucket + 1, size);
            if (next == NO_BUCKET) {
                break;
            }
            range = free_.lower_bound(first_ + (uint64_t{next} << BUCKET_SHIFT));
            continue;
        }
        if (fits(range->first, size, alignment, lowest, highest, range->second, found)) {
            return found;
        }
        ++range;
    }
    return NONE;
}

// Taking 0x40 bytes at 0x100 from a free range 0 to 0x10000 leaves 0x100 bytes at 0 and 0xFEC0
// bytes at 0x140.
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
    // Only the buckets of the old start and of the remainder can change, since no other free range
    // starts inside the one that was split.
    refresh(start);
    refresh(address + size);
    return true;
}

// Accepts only the exact start of a block; an address inside one returns 0 and changes nothing.
uint64_t RangeAllocator::Release(uint64_t address) {
    const auto block = used_.find(address);
    if (block == used_.end()) {
        return 0;
    }
    uint64_t start = block->first;
    const uint64_t size = block->second;
    uint64_t end = start + size;
    const uint64_t next_start = end;
    const uint64_t block_start = start;
    used_.erase(block);
    used_bytes_ -= size;
    auto next = free_.lower_bound(start);
    // Joins the following range first; erase then returns the one after it, so the range before
    // `next` is still the left neighbour to test.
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
    // The merged range may start in an earlier bucket, and the bucket after the block may have
    // lost a range start, so both are recomputed.
    refresh(start);
    refresh(block_start);
    refresh(next_start);
    return size;
}

uint64_t RangeAllocator::SizeOf(uint64_t address) const {
    const auto block = used_.find(address);
    return block == used_.end() ? 0 : block->second;
}

} // namespace memory
