#pragma once

// The shader objects the title made, by guest handle, and the vertex-program slots.

#include <cstdint>
#include <memory>

#include "runtime/gpu/shader_objects.h"

namespace d3d {

// Static initialisation and exit: the maps, then the caches and the maps freed in that order.
void ShaderMapsInit();
void FreeShaderCaches();
void FreeShaderMaps();

// The object behind a handle the creation hook returned, or null.
std::shared_ptr<gpu::VertexShader> FindVertexShader(uint32_t handle);

inline constexpr uint32_t PROGRAM_SLOTS = 136;
inline constexpr uint32_t MAX_DECLARATION_WORDS = 1024;
inline constexpr uint32_t INVALID_CALL_SIZE = 0x88760867;

} // namespace d3d
