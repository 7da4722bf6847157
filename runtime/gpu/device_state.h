#pragma once

// The host copy of the console GPU's state. The hooks write it on guest threads; Clear and Draw
// receive it by reference. The recorder ships it in the byte ranges named at the end, so the
// field order and widths are fixed (checked below).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/gpu/backend.h"

namespace gpu {

struct VertexShader;
struct PixelShader;

struct StreamSource {
    uint32_t buffer = 0; // guest header address of the vertex buffer
    uint32_t stride = 0;
};

struct Viewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0.0f, maxZ = 0.0f;
};

struct ScissorRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Material {
    std::array<float, 4> diffuse{}, ambient{}, specular{}, emissive{};
    float power = 0.0f;
};

// The title's 104-byte light record, kept as it is.
struct Light {
    uint32_t type = 0;
    std::array<float, 4> diffuse{}, specular{}, ambient{};
    std::array<float, 3> position{}, direction{};
    float range = 0.0f, falloff = 0.0f;
    float attenuation0 = 0.0f, attenuation1 = 0.0f, attenuation2 = 0.0f;
    float theta = 0.0f, phi = 0.0f;
};
static_assert(sizeof(Light) == 104);

struct DepthClipPlanes {
    float near = 0.0f, far = 0.0f;
};

using Matrix = std::array<float, 16>;

struct DeviceState {
    std::array<uint32_t, 2048> methods{}; // indexed by (method & 0x1FFC) / 4
    std::array<uint32_t, 166> renderStates{};
    std::array<uint32_t, 4 * 32> textureStageStates{}; // stage stride 32 words
    std::array<uint32_t, 4> textures{};
    std::array<uint32_t, 4> palettes{};
    std::array<StreamSource, 16> streams{};
    uint32_t indexBuffer = 0;
    uint32_t indexData = 0;
    uint32_t baseVertexIndex = 0;
    uint32_t vertexShaderHandle = 0; // even: FVF bits; odd: programmable shader handle
    std::shared_ptr<VertexShader> vertexShader;
    std::shared_ptr<PixelShader> pixelShader;
    std::array<std::array<float, 4>, 192> vertexConstants{};
    std::array<std::array<float, 4>, 16> pixelShaderConstants{};
    Viewport viewport;
    SurfaceRef colourTarget;
    SurfaceRef depthTarget;
    uint32_t scissorCount = 0;
    std::array<ScissorRect, 8> scissorRects{};
    std::array<Matrix, 512> transforms{};
    Material material;
    std::array<Light, 8> lights{};
    uint32_t lightEnableMask = 0;
    std::array<float, 2> screenSpaceOffset{};
    std::array<DepthClipPlanes, 2> depthClipPlanes{};
    uint32_t depthClipPlaneMask = 0;
    float zScale = 0.0f;

    uint32_t Method(uint32_t method) const { return methods[(method & 0x1FFC) / 4]; }
    uint32_t& Method(uint32_t method) { return methods[(method & 0x1FFC) / 4]; }
    uint32_t StageState(uint32_t stage, uint32_t index) const {
        return textureStageStates[stage * 32 + index];
    }
};

static_assert(std::is_standard_layout_v<DeviceState>);
static_assert(offsetof(DeviceState, methods) == 0);
static_assert(offsetof(DeviceState, renderStates) == 8192);
static_assert(offsetof(DeviceState, textureStageStates) == 8856);
static_assert(offsetof(DeviceState, textures) == 9368);
static_assert(offsetof(DeviceState, palettes) == 9384);
static_assert(offsetof(DeviceState, streams) == 9400);
static_assert(offsetof(DeviceState, indexBuffer) == 9528);
static_assert(offsetof(DeviceState, vertexShaderHandle) == 9540);
static_assert(offsetof(DeviceState, vertexShader) == 9544);
static_assert(offsetof(DeviceState, pixelShader) == 9560);
static_assert(offsetof(DeviceState, vertexConstants) == 9576);
static_assert(offsetof(DeviceState, pixelShaderConstants) == 12648);
static_assert(offsetof(DeviceState, viewport) == 12904);
static_assert(offsetof(DeviceState, colourTarget) == 12928);
static_assert(offsetof(DeviceState, depthTarget) == 12944);
static_assert(offsetof(DeviceState, scissorCount) == 12960);
static_assert(offsetof(DeviceState, scissorRects) == 12964);
static_assert(offsetof(DeviceState, transforms) == 13092);
static_assert(offsetof(DeviceState, material) == 45860);
static_assert(offsetof(DeviceState, lights) == 45928);
static_assert(offsetof(DeviceState, lightEnableMask) == 46760);
static_assert(offsetof(DeviceState, screenSpaceOffset) == 46764);
static_assert(offsetof(DeviceState, depthClipPlanes) == 46772);
static_assert(offsetof(DeviceState, depthClipPlaneMask) == 46788);
static_assert(offsetof(DeviceState, zScale) == 46792);
static_assert(sizeof(DeviceState) == 46800);

// Byte range [begin, end) of the state block.
struct StateRange {
    size_t begin;
    size_t end;
};

inline constexpr size_t TRANSFORM_BYTES = sizeof(Matrix);

// The eight ranges the recorder sends as patches; the rest travels in translated form.
inline constexpr StateRange RANGE_STATES{offsetof(DeviceState, methods),
                                         offsetof(DeviceState, textures)};
inline constexpr StateRange RANGE_INDEX_AND_HANDLE{offsetof(DeviceState, indexBuffer),
                                                   offsetof(DeviceState, vertexShader)};
inline constexpr StateRange RANGE_CONSTANTS_AND_VIEWPORT{offsetof(DeviceState, vertexConstants),
                                                         offsetof(DeviceState, colourTarget)};
inline constexpr StateRange RANGE_SCISSORS{offsetof(DeviceState, scissorCount),
                                           offsetof(DeviceState, transforms)};
inline constexpr StateRange RANGE_VIEW_PROJECTION{
    offsetof(DeviceState, transforms) + 2 * TRANSFORM_BYTES,
    offsetof(DeviceState, transforms) + 4 * TRANSFORM_BYTES};
inline constexpr StateRange RANGE_TEXTURE_TRANSFORMS{
    offsetof(DeviceState, transforms) + 16 * TRANSFORM_BYTES,
    offsetof(DeviceState, transforms) + 20 * TRANSFORM_BYTES};
inline constexpr StateRange RANGE_WORLD{offsetof(DeviceState, transforms) + 256 * TRANSFORM_BYTES,
                                        offsetof(DeviceState, transforms) + 257 * TRANSFORM_BYTES};
inline constexpr StateRange RANGE_MATERIAL_TO_Z_SCALE{
    offsetof(DeviceState, material), offsetof(DeviceState, zScale) + sizeof(float)};
inline constexpr std::array<StateRange, 8> RECORDER_RANGES{
    RANGE_STATES,   RANGE_INDEX_AND_HANDLE,   RANGE_CONSTANTS_AND_VIEWPORT,
    RANGE_SCISSORS, RANGE_VIEW_PROJECTION,    RANGE_TEXTURE_TRANSFORMS,
    RANGE_WORLD,    RANGE_MATERIAL_TO_Z_SCALE};

static_assert(RANGE_STATES.end == 9368 &&
              RANGE_INDEX_AND_HANDLE.end - RANGE_INDEX_AND_HANDLE.begin == 16);
static_assert(RANGE_CONSTANTS_AND_VIEWPORT.end == 12928 && RANGE_SCISSORS.end == 13092);
static_assert(RANGE_MATERIAL_TO_Z_SCALE.end == 46796);

// Constant-mode bit that leaves the viewport constants to the title.
inline constexpr uint32_t CONSTANT_MODE_KEEP_VIEWPORT = 0x10;
inline constexpr uint32_t VIEWPORT_SCALE_CONSTANT = 58;
inline constexpr uint32_t VIEWPORT_OFFSET_CONSTANT = 59;
inline constexpr float Z_SCALE_24 = 16777215.0f;
inline constexpr float Z_SCALE_16 = 65535.0f;

// 65535 when a bound depth target has a 16-bit depth format (codes 0x2C, 0x30), else 16777215.
float ZScaleFor(const SurfaceRef& depth_target);
// Recomputes zScale from depthTarget.
void UpdateZScale(DeviceState& state);
// Rewrites c[58] and c[59] from viewport, zScale and screenSpaceOffset, unless constant_mode
// has the keep-viewport bit.
void UpdateViewportConstants(DeviceState& state, uint32_t constant_mode);
// State slot of the title's transform index 0-9 (view, projection, texture 0-3, world 0-3).
uint32_t TransformSlot(uint32_t transform);
// True for the slots the render thread receives (2, 3, 16-19, 256).
bool IsRecordedTransformSlot(uint32_t slot);
// The device-creation reset: zeroes the block (shader pointers released in the middle), then
// viewport (0, 0, 640, 480, 0, 1) and the 24-bit zScale.
void ResetDeviceState(DeviceState& state);

} // namespace gpu
