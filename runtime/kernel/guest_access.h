#pragma once

// The one checked way host code reads and writes guest memory (translated code aside): a range is
// touched only when it lies inside the 4 GB guest space and every page of it is committed, with
// the end computed in 64 bits so a range cannot wrap. Every host write goes through WritableBytes,
// the single place that knows about writes the guest did not make itself.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/kernel/memory.h"

namespace kernel {

inline constexpr uint32_t STATUS_SUCCESS = 0;
inline constexpr uint32_t STATUS_ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr uint32_t STATUS_INVALID_PARAMETER_2 = 0xC00000F0;

} // namespace kernel

namespace guest {

// Host view of [address, address + size) for reading, or null when any byte of it is not
// committed (or the guest space is not reserved). Size 0 gives the address's view.
const uint8_t* ReadableBytes(uint32_t address, uint64_t size);
// The same for writing; null on the same terms. Tells the host-write hook first.
uint8_t* WritableBytes(uint32_t address, uint64_t size);

// The one hook told of every host write through WritableBytes, before it is made, on the writing
// thread: page tracking learns of the writes the guest did not make itself. Returns the previous.
using HostWriteHook = void (*)(uint32_t address, uint32_t size);
HostWriteHook SetHostWriteHook(HostWriteHook hook);

// Whole-range copies; false, with nothing copied, when the range is not committed.
bool ReadBytes(uint32_t address, void* out, uint64_t size);
bool WriteBytes(uint32_t address, const void* bytes, uint64_t size);
bool FillBytes(uint32_t address, uint8_t value, uint64_t size);
// memmove inside guest memory; both ranges must be committed.
bool MoveBytes(uint32_t destination, uint32_t source, uint64_t size);

template <typename T>
bool Read(uint32_t address, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return ReadBytes(address, &value, sizeof(T));
}

// The T at `address`, or `fallback` when it is not committed.
template <typename T>
T ReadOr(uint32_t address, T fallback = T{}) {
    Read(address, fallback);
    return fallback;
}

template <typename T>
bool Write(uint32_t address, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return WriteBytes(address, &value, sizeof(T));
}

// The 32-bit word at `address`, 0 when it is not committed.
inline uint32_t Word(uint32_t address) {
    return ReadOr<uint32_t>(address);
}

inline bool Read32(uint32_t address, uint32_t& value) {
    return Read(address, value);
}

inline bool Write32(uint32_t address, uint32_t value) {
    return Write(address, value);
}

// A naturally aligned committed word for std::atomic_ref, or null; a write path like any other.
template <typename T>
T* AtomicWord(uint32_t address) {
    static_assert(std::is_integral_v<T>);
    if (address % sizeof(T) != 0) {
        return nullptr;
    }
    return reinterpret_cast<T*>(WritableBytes(address, sizeof(T)));
}

} // namespace guest
