#pragma once

#include <cstdint>
#include <vector>

namespace gpu {

// True when some instruction of the vertex program reads constant c[59] directly (not through
// a0); whole four-word instructions only, the end flag is not consulted.
bool ProgramReadsConstant59(const std::vector<uint32_t>& program);

} // namespace gpu
