#pragma once

// A console pixel shader object's register combiners as HLSL: up to eight general stages, each
// with an RGB and an alpha portion, then the final combiner that forms outc.

#include <cstdint>
#include <string>

#include "runtime/gpu/shaders/shader_key.h"

namespace gpu {

// What the builders share while one program is emitted; one per program, on the caller's stack.
struct CombinerContext {
    const ShaderKey* key = nullptr;
    uint32_t stage = 0; // 0-7 the general stage; 8 while the final combiner's inputs are formatted
    std::string eText;
    std::string fText;
    bool clampSum = false;
    bool complementV1 = false;
    bool complementR0 = false;
    std::string body;
};

// One input byte: register 0-15, channel 0 or 16, mapping as bits 5-7 kept in place.
struct CombinerInput {
    uint32_t reg = 0;
    uint32_t channel = 0;
    uint32_t mapping = 0;

    static CombinerInput FromByte(uint32_t byte);
};

std::string FormatCombinerInput(const CombinerContext& context, const CombinerInput& input,
                                bool alpha);

// code: the output mapping field times 8.
std::string ApplyOutputMapping(std::string text, uint32_t code);

// Appends the portion's three declarations to context.body and returns its register writes.
std::string EmitCombinerStage(CombinerContext& context, uint32_t inputs, uint32_t outputs,
                              bool alpha);

// From the line declaring r0 and r1 to the lines declaring and setting outc.
std::string EmitCombinerProgram(const ShaderKey& key);

} // namespace gpu
