#pragma once

// Guest handles: values from 0x1000 in steps of 4, handed out in order so that both players'
// runtimes and a frame run again get the same values. The table holds a reference to each object;
// closing a handle drops it. Callable from any thread.

#include <cstdint>
#include <memory>

#include "runtime/kernel/object.h"

namespace kernel {

inline constexpr uint32_t FIRST_HANDLE = 0x1000;
inline constexpr uint32_t HANDLE_STEP = 4;
inline constexpr uint32_t CURRENT_THREAD_HANDLE = 0xFFFFFFFE;

// A new handle for `object`; 0 when the table is full or the object is null.
uint32_t CreateHandle(std::shared_ptr<Object> object);

// The object behind a handle (0xFFFFFFFE names the calling thread), empty when there is none.
std::shared_ptr<Object> ReferenceHandle(uint32_t handle);

// Drops the handle's reference; false when the handle names nothing.
bool CloseHandle(uint32_t handle);

// How many handles are open.
size_t HandleCount();

// The value the next new handle gets, for tests and diagnostics.
uint32_t NextHandleValue();

// Under the dispatcher lock: the raw table operations the journal undoes with.
// Erase hands back the reference so the caller can drop it after the lock.
[[nodiscard]] std::shared_ptr<Object> EraseHandleLocked(uint32_t handle);
void InsertHandleLocked(uint32_t handle, std::shared_ptr<Object> object);
void SetNextHandleLocked(uint32_t next);

} // namespace kernel
