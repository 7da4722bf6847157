/*
 * Derives the depth scale, viewport constants and transform slots from the DeviceState block, and
 * resets that block. The depth target's format decides zScale, which feeds the viewport constants,
 * so after a depth target change UpdateZScale must run before UpdateViewportConstants.
 */
#include "runtime/gpu/device_state.h"

#include <cstring>

#include "runtime/gpu/shader_objects.h"

namespace gpu {

float ZScaleFor(const SurfaceRef& depth_target) {
    if (depth_target.header == 0) {
        return Z_SCALE_24;
    }
    const uint32_t code = (depth_target.format >> 8) & 0xFF;
    return (code == 0x2C || code == 0x30) ? Z_SCALE_16 : Z_SCALE_24;
}

void UpdateZScale(DeviceState& state) {
    state.zScale = ZScaleFor(state.depthTarget);
}

void UpdateViewportConstants(DeviceState& state, uint32_t constant_mode) {
    if (constant_mode & CONSTANT_MODE_KEEP_VIEWPORT) {
        return;
    }
    const Viewport& v = state.viewport;
    const float half_width = static_cast<float>(v.width) / 2.0f;
    const float half_height = static_cast<float>(v.height) / 2.0f;
    // For 640x480 at the origin, depth 0 to 1, 24-bit scale and no screen offset: scale (320,
    // -240, 16777215, 0), offset (320, 240, 0, 0). The negative height flips y.
    state.vertexConstants[VIEWPORT_SCALE_CONSTANT] = {half_width, -half_height,
                                                      state.zScale * (v.maxZ - v.minZ), 0.0f};
    state.vertexConstants[VIEWPORT_OFFSET_CONSTANT] = {
        static_cast<float>(v.x) + state.screenSpaceOffset[0] + half_width,
        static_cast<float>(v.y) + state.screenSpaceOffset[1] + half_height, state.zScale * v.minZ,
        0.0f};
}

// Index 0 gives slot 2, 2 gives 16 and 6 gives 256; 7 to 9 give 257 to 259, which are not
// recorded.
uint32_t TransformSlot(uint32_t transform) {
    if (transform < 2) {
        return transform + 2;
    }
    if (transform < 6) {
        return transform + 14;
    }
    return transform + 250;
}

bool IsRecordedTransformSlot(uint32_t slot) {
    return slot == 2 || slot == 3 || (slot >= 16 && slot <= 19) || slot == 256;
}

void ResetDeviceState(DeviceState& state) {
    auto* bytes = reinterpret_cast<unsigned char*>(&state);
    // Stops short of the shared pointers: zeroing their bytes would lose the references they hold.
    std::memset(bytes, 0, offsetof(DeviceState, vertexShader));
    state.vertexShader.reset();
    state.pixelShader.reset();
    const size_t rest = offsetof(DeviceState, vertexConstants);
    std::memset(bytes + rest, 0, sizeof(DeviceState) - rest);
    state.viewport = {0, 0, 640, 480, 0.0f, 1.0f};
    state.zScale = Z_SCALE_24;
}

} // namespace gpu
