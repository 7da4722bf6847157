/*
 * Copies part of the title's own render and texture-stage arrays into the state block, the reverse
 * of the hooks that write both. It needs the guest tables and leaves the state block untouched
 * without them. Both arrays are checked before either is copied, so a failure never leaves a
 * half-updated mirror.
 */
#include "runtime/gpu/d3d/sync_state_mirror.h"

#include <cstring>

#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/guest_tables.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {
constexpr uint32_t FIRST_RENDER_STATE = 92;
// Together with the first index this covers states 92 to 135.
constexpr uint32_t RENDER_STATE_COUNT = 44;
constexpr uint32_t STAGE_STATE_COUNT = 22;
constexpr uint32_t STAGE_WORDS = 32;
} // namespace

void SyncStateMirror() {
    const gpu::GuestTables* tables = gpu::CurrentGuestTables();
    if (tables == nullptr) {
        return;
    }
    gpu::DeviceState& state = *gpu::DeviceStateBlock();
    const uint32_t render_states = tables->variables.renderStates + FIRST_RENDER_STATE * 4;
    const uint8_t* rs = guest::ReadableBytes(render_states, RENDER_STATE_COUNT * 4);
    const uint8_t* ts = guest::ReadableBytes(tables->variables.textureStates, 4 * STAGE_WORDS * 4);
    if (rs == nullptr || ts == nullptr) {
        LOG_FIRST_FEW(4, 3, "d3d: the title's state arrays are not in guest memory");
        return;
    }
    std::memcpy(&state.renderStates[FIRST_RENDER_STATE], rs, RENDER_STATE_COUNT * 4);
    for (uint32_t stage = 0; stage < 4; ++stage) {
        // Only the first 22 of each stage's 32 words are taken; words 22 to 31 keep their values.
        std::memcpy(&state.textureStageStates[stage * STAGE_WORDS], ts + stage * STAGE_WORDS * 4,
                    STAGE_STATE_COUNT * 4);
    }
}

} // namespace d3d
