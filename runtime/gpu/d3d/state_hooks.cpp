// Render-state, texture-stage, transform, material, light, viewport, scissor, offset and
// clip-plane hooks: each value goes to the state block and to the title's own variables.

#include <cstring>

#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {

constexpr uint32_t RENDER_STATES = 166;
// Indices below this limit are stored through a method number; those from here up to RENDER_STATES
// are stored by index.
constexpr uint32_t METHOD_RENDER_STATES = 92;
constexpr uint32_t INVALID_CALL = 0x8876086C;

// Each state takes four bytes in the title's array, so index 100 lands at offset 400. Without the
// title's variables nothing is written here and the state block alone holds the value.
void PutRenderState(uint32_t index, uint32_t value) {
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->renderStates + 4 * index, value);
    }
}

// A stage owns 32 words, so stage 2 with index 28 is word 92, at byte offset 368. Nothing is
// checked here: callers must mask the stage to 0..3 and keep the index below 32.
void PutStageState(uint32_t stage, uint32_t index, uint32_t value) {
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->textureStates + 4 * (stage * 32 + index), value);
    }
}

// The title's routine behind a hook that keeps the title library's own state as well.
void RunOwn(X86Context& context, uint8_t* guest_base, X86Func own, uint32_t words) {
    // The title's routine must complete the guest call itself, argument words included, because
    // Return runs only in the other branch.
    if (own != nullptr) {
        own(context, guest_base);
    } else {
        guest::Return(context, 0, words);
    }
}

} // namespace

// The method comes in ECX and the value in EDX, so no stack words are popped.
void HookSetRegisterState(X86Context& context, uint8_t*) {
    State().Method(context.ecx) = context.edx;
    guest::Pop(context, 0);
}

void HookSetRenderState(X86Context& context, uint8_t*) {
    // Both arguments are read before Return, which takes their two words off the guest stack.
    const uint32_t index = guest::Arg(context, 0);
    const uint32_t value = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    if (index < METHOD_RENDER_STATES) {
        const gpu::GuestVariables* v = Variables();
        // For indices 0 to 91 the title's own table gives the method under which the state block
        // keeps the value. The title's array is still written by index, so the two copies use
        // different keys.
        const uint32_t method = v ? GetVariable(v->renderStateMethods + 4 * index) : 0;
        State().Method(method) = value;
        PutRenderState(index, value);
    } else if (index < RENDER_STATES) {
        // Indices 92 to 165 need no lookup. Anything from 166 up is dropped, though the call has
        // already returned 0 to the title.
        State().renderStates[index] = value;
        PutRenderState(index, value);
    }
}

// The caller supplies the index and the guest stack holds only the value, hence one word popped.
// The index is not checked, so it must lie inside renderStates.
void SetRenderStateAt(X86Context& context, uint32_t index) {
    const uint32_t value = guest::Arg(context, 0);
    State().renderStates[index] = value;
    PutRenderState(index, value);
    guest::Return(context, 0, 1);
}

void HookSetTexCoordIndex(X86Context& context, uint8_t*) {
    // Masking keeps the stage within the four that exist: stage 5 is treated as stage 1.
    const uint32_t stage = guest::Arg(context, 0) & 3;
    const uint32_t value = guest::Arg(context, 1);
    State().textureStageStates[stage * 32 + 28] = value;
    PutStageState(stage, 28, value);
    guest::Return(context, 0, 2);
}

void HookSetBumpEnvironment(X86Context& context, uint8_t*) {
    const uint32_t stage = guest::Arg(context, 0) & 3;
    const uint32_t index = guest::Arg(context, 1);
    // Only indices 22 to 27 are accepted here; with others the call still returns 0 and changes
    // nothing.
    if (index >= 22 && index <= 27) {
        State().textureStageStates[stage * 32 + index] = guest::Arg(context, 2);
    }
    guest::Return(context, 0, 3);
}

void HookSetBorderColour(X86Context& context, uint8_t*) {
    // Word 29 of the stage's 32 is the slot, so stage 1 writes word 61 of the state block.
    State().textureStageStates[(guest::Arg(context, 0) & 3) * 32 + 29] = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
}

void HookSetColourKey(X86Context& context, uint8_t*) {
    State().textureStageStates[(guest::Arg(context, 0) & 3) * 32 + 30] = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
}

void HookSetTextureStageState(X86Context& context, uint8_t*) {
    const uint32_t stage = guest::Arg(context, 0) & 3;
    const uint32_t index = guest::Arg(context, 1);
    const uint32_t value = guest::Arg(context, 2);
    // An index of 32 or more would spill into the next stage's words, so it is ignored.
    if (index < 32) {
        State().textureStageStates[stage * 32 + index] = value;
        PutStageState(stage, index, value);
    }
    guest::Return(context, 0, 3);
}

void HookSetTransform(X86Context& context, uint8_t*) {
    const uint32_t index = guest::Arg(context, 0);
    const uint32_t matrix = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    // Ten transforms are accepted, 0 to 9, which bounds both the slot lookup and the write to the
    // title's array.
    if (index > 9) {
        return;
    }
    const uint8_t* bytes = GuestInput("SetTransform", matrix, sizeof(gpu::Matrix));
    if (bytes == nullptr) {
        return;
    }
    // The state block has its own slot order, given by TransformSlot, while the title's array
    // keeps the raw index at 64 bytes a matrix: index 3 goes to offset 192.
    std::memcpy(&State().transforms[gpu::TransformSlot(index)], bytes, sizeof(gpu::Matrix));
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariableBytes(v->transforms + 64 * index, bytes, 64);
    }
}

void HookSetMaterial(X86Context& context, uint8_t*) {
    const uint32_t address = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    // A null result leaves the old material in both places, so the two copies do not drift apart.
    const uint8_t* bytes = GuestInput("SetMaterial", address, sizeof(gpu::Material));
    if (bytes == nullptr) {
        return;
    }
    std::memcpy(&State().material, bytes, sizeof(gpu::Material));
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariableBytes(v->material, bytes, sizeof(gpu::Material));
    }
}

void HookSetLight(X86Context& context, uint8_t* guest_base, X86Func own) {
    const uint32_t index = guest::Arg(context, 0);
    const uint32_t light = guest::Arg(context, 1);
    // The range check protects the eight light entries. A rejected light still reaches RunOwn
    // below, which has to finish the guest call in every case.
    if (index <= 7 && light != 0) {
        Guard guard(*gpu::D3DLock());
        if (const uint8_t* bytes = GuestInput("SetLight", light, sizeof(gpu::Light))) {
            std::memcpy(&State().lights[index], bytes, sizeof(gpu::Light));
        }
    }
    // The lock's scope has ended by now, so the title's routine runs without this hook holding it.
    // The arguments were read earlier because that routine may pop them.
    RunOwn(context, guest_base, own, 2);
}

void HookLightEnable(X86Context& context, uint8_t* guest_base, X86Func own) {
    const uint32_t index = guest::Arg(context, 0);
    if (index <= 7) {
        Guard guard(*gpu::D3DLock());
        uint32_t& mask = State().lightEnableMask;
        // One bit per light: enabling light 3 sets 8 and disabling it clears only that bit.
        mask = guest::Arg(context, 1) != 0 ? mask | 1u << index : mask & ~(1u << index);
    }
    RunOwn(context, guest_base, own, 2);
}

void HookSetViewport(X86Context& context, uint8_t*) {
    const uint32_t address = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    const uint8_t* bytes = GuestInput("SetViewport", address, sizeof(gpu::Viewport));
    if (bytes == nullptr) {
        return;
    }
    gpu::DeviceState& state = State();
    std::memcpy(&state.viewport, bytes, sizeof state.viewport);
    // A new viewport cancels the scissor rectangles set before it; zero means none are in force. A
    // viewport that could not be read leaves them alone.
    state.scissorCount = 0;
    ViewportChanged();
}

void HookSetScissors(X86Context& context, uint8_t*) {
    // The count is capped at 8 before it sizes the read and the copy, so a request for 12 takes
    // the first 8.
    const uint32_t count = std::min(guest::Arg(context, 0), 8u);
    const uint32_t rects = guest::Arg(context, 2);
    guest::Return(context, 0, 3);
    Guard guard(*gpu::D3DLock());
    gpu::DeviceState& state = State();
    // Zero is handled before the rectangle pointer is looked at, so the title may clear the
    // scissors with a null pointer.
    if (count == 0) {
        state.scissorCount = 0;
        return;
    }
    const uint8_t* bytes = GuestInput("SetScissors", rects, count * sizeof(gpu::ScissorRect));
    if (bytes == nullptr) {
        return;
    }
    std::memcpy(state.scissorRects.data(), bytes, count * sizeof(gpu::ScissorRect));
    // The count changes only after the copy, so unreadable input keeps the earlier rectangles and
    // their count together.
    state.scissorCount = count;
}

void HookSetScreenSpaceOffset(X86Context& context, uint8_t*) {
    State().screenSpaceOffset = {guest::ArgFloat(context, 0), guest::ArgFloat(context, 1)};
    guest::Return(context, 0, 2);
    ViewportChanged();
}

void HookSetDepthClipPlanes(X86Context& context, uint8_t*) {
    const float near = guest::ArgFloat(context, 0);
    const float far = guest::ArgFloat(context, 1);
    const uint32_t flags = guest::Arg(context, 2);
    // Flags 1 and 2 set a pair of planes, 3 and 4 switch one off. Other values are refused before
    // any state changes.
    if (flags < 1 || flags > 4) {
        guest::Return(context, INVALID_CALL, 3);
        return;
    }
    Guard guard(*gpu::D3DLock());
    gpu::DeviceState& state = State();
    const gpu::GuestVariables* v = Variables();
    const float pair[2] = {near, far};
    if (flags == 1 || flags == 2) {
        // Flag 1 uses entry 0 and mask bit 0, flag 2 uses entry 1 and mask bit 1, so the flag
        // itself serves as the bit to set.
        state.depthClipPlanes[flags - 1] = {near, far};
        state.depthClipPlaneMask |= flags;
        if (v != nullptr) {
            PutVariableBytes(flags == 1 ? v->depthClipPairFlags1 : v->depthClipPairFlags2, pair, 8);
        }
    } else {
        // Flag 3 clears bit 0 and flag 4 clears bit 1. The stored distances stay as they were.
        state.depthClipPlaneMask &= ~(flags - 2);
    }
    if (v != nullptr && v->depthClipFlags != 0) {
        const uint32_t mask = state.depthClipPlaneMask;
        // The title's flag word holds these two bits in the opposite order: a mask of 1 is written
        // as 2, and 2 as 1. The word's other bits are preserved.
        const uint32_t swapped = (mask & 1) << 1 | (mask & 2) >> 1;
        PutVariable(v->depthClipFlags, (GetVariable(v->depthClipFlags) & ~3u) | swapped);
    }
    LOG_FIRST_FEW(4, 1, "d3d: SetDepthClipPlanes %g %g (%u), not applied", near, far, flags);
    guest::Return(context, 0, 3);
}

} // namespace d3d
