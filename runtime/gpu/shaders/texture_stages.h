#pragma once

// The fixed-function texture stages: one stage's colour and alpha operations as HLSL text over
// v0, v1, cur, tmp, tfactor and the stage's texture result t0 to t3.

#include <cstdint>
#include <string>

#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

// The operand text of one argument selector (its low 8 bits count).
std::string FormatStageArgument(uint32_t selector, uint32_t stage, bool alpha);

// The expression of one operation over the texts of arguments 1, 2 and 0; no statement, no
// saturation.
std::string EmitTextureStage(uint32_t op, const std::string& text1, const std::string& text2,
                             const std::string& text0, uint32_t stage, bool alpha);

// The one-line statement that writes cur (or tmp) for stage `stage`.
std::string EmitStageCombination(const StageOps& ops, uint32_t stage);

} // namespace gpu
