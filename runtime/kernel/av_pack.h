#pragma once

// The console's video output as this kernel presents it: a standard AV cable on an NTSC-M set,
// the most common console set-up, which every game supports.

#include <cstdint>

namespace kernel {

inline constexpr uint32_t SMC_AV_PACK = 0x06;            // the system controller's code: standard
inline constexpr uint32_t AV_PACK_STANDARD = 0x01;       // the same cable in the AV calls' codes
inline constexpr uint32_t AV_STANDARD_NTSC_M = 0x100;    // in the AV calls' standard field
inline constexpr uint32_t AV_REGION_NTSC_M = 0x00400100; // the factory video region setting

} // namespace kernel
