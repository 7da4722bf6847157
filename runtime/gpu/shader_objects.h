#pragma once

// The guest's shader objects as the hook layer keeps them, held by shared pointers.

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/gpu/vertex_layout.h"

namespace gpu {

struct DeclarationConstant {
    uint32_t reg = 0;
    std::array<float, 4> value{};
};

struct VertexShader {
    uint32_t handle = 0; // odd guest handle; 0 for objects made by selection and immediate mode
    std::vector<uint32_t> declaration; // up to and including the end word 0xFFFFFFFF
    std::vector<uint32_t> program;     // microcode, four words per instruction
    uint32_t programType = 0;
    uint64_t programHash = 0; // 0 until the draw path first hashes the program
    VertexLayout layout;
    std::vector<DeclarationConstant> constants;

    // Fills layout and constants from declaration; run once on a fresh object.
    void ParseDeclaration();
};

inline constexpr uint32_t MAX_DECLARATION_WORDS = 1024;
inline constexpr uint32_t DECLARATION_END = 0xFFFFFFFF;

struct PixelShader {
    uint32_t handle = 0;
    std::array<uint32_t, 60> definition{}; // the console definition, words 0 to 59
};

} // namespace gpu
