/*
 * Turns guest addresses into host pointers after checking the range, and builds the copy, fill and
 * move helpers on that. Range does the check for both directions; WritableBytes adds the call to
 * the host-write hook, so the writing helpers take their pointer from it and not from Range.
 */
#include "runtime/kernel/guest_access.h"

#include <atomic>

#include "runtime/kernel/memory.h"

namespace guest {
namespace {

std::atomic<HostWriteHook> g_host_write_hook{nullptr};

constexpr uint64_t GUEST_SPACE_BYTES = uint64_t{1} << 32;

uint8_t* Range(uint32_t address, uint64_t size) {
    uint8_t* base = memory::GuestBase();
    // The sum is 64-bit, so 0xFFFFFFFC with size 4 ends exactly at 2^32 and passes, while size 8
    // is refused instead of wrapping to 4.
    if (base == nullptr || uint64_t{address} + size > GUEST_SPACE_BYTES) {
        return nullptr;
    }
    if (size != 0 && !memory::IsCommitted(address, size)) {
        return nullptr;
    }
    return base + address;
}

} // namespace

const uint8_t* ReadableBytes(uint32_t address, uint64_t size) {
    return Range(address, size);
}

uint8_t* WritableBytes(uint32_t address, uint64_t size) {
    uint8_t* bytes = Range(address, size);
    if (bytes != nullptr && size != 0 && size <= UINT32_MAX) {
        // Loaded once, so the null test and the call use the same pointer even if SetHostWriteHook
        // swaps it in between.
        if (const HostWriteHook hook = g_host_write_hook.load(std::memory_order_relaxed)) {
            hook(address, static_cast<uint32_t>(size));
        }
    }
    return bytes;
}

HostWriteHook SetHostWriteHook(HostWriteHook hook) {
    return g_host_write_hook.exchange(hook);
}

bool ReadBytes(uint32_t address, void* out, uint64_t size) {
    const uint8_t* bytes = ReadableBytes(address, size);
    if (bytes == nullptr) {
        return false;
    }
    std::memcpy(out, bytes, size);
    return true;
}

bool WriteBytes(uint32_t address, const void* bytes, uint64_t size) {
    uint8_t* target = WritableBytes(address, size);
    if (target == nullptr) {
        return false;
    }
    std::memcpy(target, bytes, size);
    return true;
}

bool FillBytes(uint32_t address, uint8_t value, uint64_t size) {
    uint8_t* target = WritableBytes(address, size);
    if (target == nullptr) {
        return false;
    }
    std::memset(target, value, size);
    return true;
}

bool MoveBytes(uint32_t destination, uint32_t source, uint64_t size) {
    const uint8_t* from = ReadableBytes(source, size);
    // The source is checked first, so a bad source returns false without the hook hearing of a
    // write that will not happen.
    uint8_t* to = from != nullptr ? WritableBytes(destination, size) : nullptr;
    if (to == nullptr) {
        return false;
    }
    std::memmove(to, from, size);
    return true;
}

} // namespace guest
