#pragma once

// Generations of CPU writes by guest data address. A cache remembers the generation it last
// uploaded and looks at the guest bytes again when a larger one appears. The stamp lock is a
// leaf lock held for one map operation.

#include <cstdint>

namespace gpu {

// Stamps the data address of the resource whose guest header is at `header`; 0 does nothing.
void StampCpuWrite(uint32_t header);
// 0 for an address that was never stamped; generations start at 1.
uint64_t CpuWriteStamp(uint32_t data);

} // namespace gpu
