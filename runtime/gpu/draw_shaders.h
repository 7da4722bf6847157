#pragma once

// A draw's shader selection: which vertex and pixel shaders it uses, under which keys.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/gpu/shaders/fixed_function_key.h"

namespace gpu {

// A compiled shader: SPIR-V words for the host device.
struct ShaderBlob {
    std::vector<uint32_t> code;
};
using ShaderBlobPtr = std::shared_ptr<const ShaderBlob>;

struct DrawShaders {
    bool programmable = false;           // a vertex program runs
    bool unstretch = false;              // at most 6 vertices, lines or triangles, depth test off
    bool notPretransformed = false;      // the inverse of the vertex input's pretransformed flag
    FixedFunctionKey fixedFunctionKey{}; // filled only for fixed function
    uint64_t vsKey = 0;
    uint64_t vsBlobKey = 0;
    uint64_t psKeyHash = 0;
    uint64_t psBlobKey = 0;
    ShaderBlobPtr vs; // null when unavailable
    ShaderBlobPtr ps;
};

} // namespace gpu
