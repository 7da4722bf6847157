#pragma once

// The draw-constant buffer the generated shaders read at b1: what the console GPU applied in
// fixed hardware (fog, alpha test, combiner colours, the fixed-function transform with the
// viewport folded in, lights, point sizes), in the order and offsets of the shader text.

#include <array>
#include <cstddef>
#include <cstdint>

namespace gpu {

struct DeviceState;
struct DrawShaders;
struct PipelineKey;
struct StageBindings;
struct TargetRecord;

using Float4 = std::array<float, 4>;

// Matrices are stored column by column: the first Float4 of a 4x4 member is its first column.
struct DrawConstants {
    Float4 surf;
    Float4 fogp;
    Float4 fogcolor;
    Float4 misc;
    std::array<Float4, 18> pc;
    Float4 tfactor;
    std::array<Float4, 4> texsize;
    std::array<Float4, 4> bumpmat;
    std::array<Float4, 4> bumplum;
    std::array<Float4, 4> wvp;
    Float4 ext;
    std::array<Float4, 4> spread;
    std::array<Float4, 4> wv;
    std::array<Float4, 4> wvn;
    std::array<Float4, 16> tm;
    std::array<Float4, 5> mat;
    Float4 amb;
    std::array<Float4, 56> lt;
    Float4 rtshift;
    Float4 pts;
    Float4 ptscale;
};
static_assert(sizeof(DrawConstants) == 2128);
static_assert(offsetof(DrawConstants, pc) == 64 && offsetof(DrawConstants, wvp) == 560);
static_assert(offsetof(DrawConstants, lt) == 1184 && offsetof(DrawConstants, ptscale) == 2112);

inline constexpr uint64_t VERTEX_CONSTANT_BYTES = 192 * 16;

// Fills `dc` (zeroed first) for one draw. surface_width and surface_height: the guest size of
// the surface drawn; bound: the bound colour target, else the bound depth target, or null.
void FillDrawConstants(const DeviceState& state, const DrawShaders& shaders, const PipelineKey& key,
                       const StageBindings& bindings, uint32_t surface_width,
                       uint32_t surface_height, const TargetRecord* bound, DrawConstants& dc);

} // namespace gpu
