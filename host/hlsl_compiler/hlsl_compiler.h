#pragma once

// HLSL to SPIR-V for Vulkan 1.3 (SPIR-V 1.6), in process, with the HLSL legalisation passes on.
// Register classes share one descriptor set: b registers keep their numbers, s registers are
// moved up by SAMPLER_BINDING_SHIFT and t registers by TEXTURE_BINDING_SHIFT, so b0, s0 and t0
// don't collide. Vertex inputs get locations in declaration order, which for the generated
// shaders is the rank of each input register among those in use.
// Callable from any thread; compilations run in parallel.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host::hlsl_compiler {

inline constexpr uint32_t SAMPLER_BINDING_SHIFT = 4;
inline constexpr uint32_t TEXTURE_BINDING_SHIFT = 8;

struct Result {
    bool ok = false;
    std::vector<uint32_t> spirv; // empty on failure
    std::string message;         // the compiler's messages; may be empty
};

// profile: "vs_5_0", "ps_5_0" or "gs_5_0" (any other profile fails with a message).
Result Compile(std::string_view text, const char* entry, const char* profile);

// Validates a module for Vulkan 1.3; on failure `message` (when given) gets the validator's text.
bool Validate(const std::vector<uint32_t>& spirv, std::string* message = nullptr);

} // namespace host::hlsl_compiler
