#pragma once

// Deferred procedure calls, run in order on the kernel's "dpc" thread (a host thread with a guest
// context). A guest DPC record: +0 type (16 bits, 19), +2 inserted flag, +4 list entry,
// +12 routine, +16 context, +20 and +24 the two system arguments. The routine is called with
// (record, context, argument 1, argument 2).

#include <cstddef>
#include <cstdint>

namespace kernel {

inline constexpr uint16_t DPC_TYPE = 19;
inline constexpr uint32_t DPC_INSERTED = 2;
inline constexpr uint32_t DPC_ROUTINE = 12;
inline constexpr uint32_t DPC_CONTEXT = 16;
inline constexpr uint32_t DPC_ARGUMENT1 = 20;
inline constexpr uint32_t DPC_ARGUMENT2 = 24;
inline constexpr uint32_t DPC_BYTES = 28;

// Writes a fresh record.
void InitializeDpc(uint32_t dpc, uint32_t routine, uint32_t context);

// Queues the record with its two arguments; false when it is queued already or not in guest
// memory.
bool QueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2);

// Takes a queued record out again; false when it was not queued.
bool RemoveDpc(uint32_t dpc);

// How many records wait, for tests.
size_t QueuedDpcCount();

} // namespace kernel
