#pragma once

// Guest dispatcher headers: {type byte, absolute, size byte, inserted, signal state at +4, wait
// list at +8}. A header is bound to its host object on first use; the binding writes the tag
// "KOBJ" at +8 and a serial number at +12, so that a header the guest initialised again (or
// copied elsewhere) is recognised and bound anew. Callable from any thread.

#include <cstdint>
#include <memory>

#include "runtime/kernel/object.h"

namespace kernel {

// Header type bytes.
inline constexpr uint8_t HEADER_NOTIFICATION_EVENT = 0;
inline constexpr uint8_t HEADER_SYNCHRONIZATION_EVENT = 1;
inline constexpr uint8_t HEADER_MUTANT = 2;
inline constexpr uint8_t HEADER_SEMAPHORE = 5;
inline constexpr uint8_t HEADER_THREAD = 6;
inline constexpr uint8_t HEADER_NOTIFICATION_TIMER = 8;
inline constexpr uint8_t HEADER_SYNCHRONIZATION_TIMER = 9;

inline constexpr uint32_t HEADER_BYTES = 16;
inline constexpr uint32_t SEMAPHORE_LIMIT_OFFSET = 16; // the limit follows a semaphore's header

// The object bound to the header, created from the header's type and state on first use; empty
// when the header is not in committed guest memory.
std::shared_ptr<Object> ObjectForHeader(uint32_t header);

// Binds `object` to the header, replacing any earlier binding (used when a header is initialised).
void BindHeader(uint32_t header, std::shared_ptr<Object> object);

// The guest header of an object, allocating and binding one in system memory for an object that
// was created without one (0 when guest memory is full).
uint32_t HeaderForObject(const std::shared_ptr<Object>& object);

// The header type byte that describes `object`.
uint8_t HeaderTypeOf(const Object& object);

// How many headers are bound.
size_t BindingCount();

// Under the dispatcher lock: the raw binding operations the journal undoes with. Take hands back
// the previous object so that the caller can drop it after the lock.
struct HeaderBinding {
    uint32_t serial = 0;
    std::shared_ptr<Object> object;
};
[[nodiscard]] HeaderBinding ReplaceBindingLocked(uint32_t header, HeaderBinding binding);
// The serial the next binding takes.
void SetBindingSerialLocked(uint32_t next);

} // namespace kernel
