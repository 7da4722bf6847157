#pragma once

// The console's vertex microcode to an HLSL vertex shader (vs_5_0, entry "main"): one block per
// instruction, then the epilogue that takes the console's screen-space position to clip space.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

std::string TranslateVertexProgram(const std::vector<uint32_t>& program, uint32_t attribute_mask,
                                   uint64_t conversions);

// One operand of an instruction (words w0 to w3): 0 = A, 1 = B, 2 = C.
std::string FormatVertexOperand(const uint32_t* words, int operand, uint32_t attribute_mask);

// Pieces shared with the fixed-function vertex shader.
std::string VertexPrelude();
std::string VertexRegisterPrologue();
std::string ScreenSpaceEpilogue();

} // namespace gpu
