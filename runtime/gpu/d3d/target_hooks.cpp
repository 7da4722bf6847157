// Render-target, texture, palette, texture-switch, stream and index-buffer hooks: resources the
// title hands over are referenced through its own routines.

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/d3d/state_hooks.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {

// Headers the host makes per stage, on first need; never freed.
std::array<uint32_t, 4> g_palette_copies{};
std::array<uint32_t, 4> g_texture_copies{};

// Allocates on the first request for a stage and returns the same address from then on. A result
// of 0 is not remembered as an answer, so the next call tries again; both callers test for it.
uint32_t HostHeader(std::array<uint32_t, 4>& headers, uint32_t stage, uint32_t bytes) {
    if (headers[stage] == 0) {
        headers[stage] = memory::AllocateSystem(bytes, 16);
    }
    return headers[stage];
}

// "drop", another value, or null when XBE_TEST_PALETTE_NULL is not set.
const char* PaletteTestSwitch() {
    // A function-local static, so the switch is looked up on the first call only.
    static const char* value = switchValue("TEST_PALETTE_NULL");
    return value;
}

// Points the stage at the host's copy of its current palette header; false when it has none.
bool KeepPaletteCopy(uint32_t stage) {
    uint32_t& current = State().palettes[stage];
    const uint32_t copy = HostHeader(g_palette_copies, stage, 16);
    // The middle test covers a second null SetPalette in a row: the stage already uses its copy,
    // so nothing is copied and the caller does not log.
    if (current == 0 || current == copy || copy == 0) {
        return false;
    }
    uint8_t words[12];
    if (!guest::ReadBytes(current, words, sizeof words)) {
        return false;
    }
    guest::WriteBytes(copy, words, sizeof words);
    current = copy;
    return true;
}

// Covers the whole colour target with depth range 0 to 1. Caller holds the D3D lock.
void ResetViewportToTarget() {
    gpu::DeviceState& state = State();
    uint32_t width = 0, height = 0;
    gpu::SurfaceSize(state.colourTarget, width, height);
    state.viewport = {0, 0, width, height, 0.0f, 1.0f};
    ViewportChanged();
}

} // namespace

// Shared by both render-target hooks, which hold the D3D lock. Both new surfaces are referenced
// before the old ones are released, so binding a surface that is already bound cannot drop its
// last reference in between.
void SetRenderTargets(X86Context& context, uint32_t colour, uint32_t depth) {
    const gpu::GuestVariables* v = Variables();
    gpu::DeviceState& state = State();
    AddReference(context, colour);
    // The old pointers have to be read before PutVariable overwrites them. The title's own
    // variables are used when there are tables, the host state otherwise.
    const uint32_t old_colour = v ? GetVariable(v->colourTarget) : state.colourTarget.header;
    const uint32_t old_depth = v ? GetVariable(v->depthTarget) : state.depthTarget.header;
    if (v != nullptr) {
        PutVariable(v->colourTarget, colour);
        PutVariable(v->depthTarget, depth);
    }
    AddReference(context, depth);
    ReleaseReference(context, old_colour);
    ReleaseReference(context, old_depth);
    state.colourTarget = SurfaceRefOf(colour);
    state.depthTarget = SurfaceRefOf(depth);
}

void HookSetRenderTarget(X86Context& context, uint8_t*) {
    uint32_t colour = guest::Arg(context, 0);
    const uint32_t depth = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    // A null colour keeps the bound target. It then passes through SetRenderTargets as both new
    // and old surface, one reference added and one released. A null depth is passed on and unbinds
    // the depth target.
    if (colour == 0) {
        const gpu::GuestVariables* v = Variables();
        colour = v ? GetVariable(v->colourTarget) : State().colourTarget.header;
    }
    SetRenderTargets(context, colour, depth);
    ResetViewportToTarget();
}

// Unlike HookSetRenderTarget, this binds a null colour as null and leaves the viewport alone. Only
// zScale is recomputed, since the new depth target may have another format. Three stack arguments
// are returned though two are read.
void HookSetRenderTargetOnly(X86Context& context, uint8_t*) {
    const uint32_t colour = guest::Arg(context, 0);
    const uint32_t depth = guest::Arg(context, 1);
    guest::Return(context, 0, 3);
    Guard guard(*gpu::D3DLock());
    SetRenderTargets(context, colour, depth);
    gpu::UpdateZScale(State());
}

void HookSetTexture(X86Context& context, uint8_t*) {
    // The mask keeps the index inside the four-entry stage arrays: 5 becomes 1.
    const uint32_t stage = guest::Arg(context, 0) & 3;
    const uint32_t texture = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    const gpu::GuestVariables* v = Variables();
    // With tables the old texture comes from the title's variable, because State() may hold the
    // header HookSwitchTexture made, which was bound without AddReference. Stage 2 is the word at
    // offset 8.
    const uint32_t old = v ? GetVariable(v->stageTextures + 4 * stage) : State().textures[stage];
    AddReference(context, texture);
    if (v != nullptr) {
        PutVariable(v->stageTextures + 4 * stage, texture);
    }
    ReleaseReference(context, old);
    State().textures[stage] = texture;
    if (v != nullptr) {
        // ORed in so that flags already pending stay set.
        PutVariable(v->dirtyFlags, GetVariable(v->dirtyFlags) | 0x4800);
    }
}

void HookSetStreamSource(X86Context& context, uint8_t*) {
    const uint32_t stream = guest::Arg(context, 0) & 15;
    const uint32_t buffer = guest::Arg(context, 1);
    const uint32_t stride = guest::Arg(context, 2);
    guest::Return(context, 0, 3);
    Guard guard(*gpu::D3DLock());
    const gpu::GuestVariables* v = Variables();
    // Records are 12 bytes apart, so stream 3 starts at offset 36 with its buffer at 44. The word
    // between stride and buffer is left as it is. The 0 used without tables is never dereferenced,
    // as each use depends on v.
    const uint32_t record = v ? v->streams + 12 * stream : 0;
    const uint32_t old = v ? GetVariable(record + 8) : State().streams[stream].buffer;
    AddReference(context, buffer);
    if (v != nullptr) {
        PutVariable(record, stride);
        PutVariable(record + 8, buffer);
    }
    ReleaseReference(context, old);
    State().streams[stream] = {buffer, stride};
}

void HookSetIndices(X86Context& context, uint8_t*) {
    const uint32_t buffer = guest::Arg(context, 0);
    const uint32_t base_vertex = guest::Arg(context, 1);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    const gpu::GuestVariables* v = Variables();
    gpu::DeviceState& state = State();
    const uint32_t old = v ? GetVariable(v->indexBuffer) : state.indexBuffer;
    // The data address is taken from the header's second word at bind time and stored, so a later
    // change to that word is not seen until the next SetIndices.
    const uint32_t data = buffer != 0 ? guest::ReadOr<uint32_t>(buffer + 4) : 0;
    AddReference(context, buffer);
    if (v != nullptr) {
        PutVariable(v->indexData, data);
        PutVariable(v->indexBuffer, buffer);
        PutVariable(v->baseVertexIndex, base_vertex);
    }
    ReleaseReference(context, old);
    state.indexBuffer = buffer;
    state.indexData = data;
    state.baseVertexIndex = base_vertex;
}

// Gives the stage a new data address and format without touching the title's header: the host's
// copy is filled from the current header, patched and bound in the host state. No reference is
// added or released, and the title's stage variable keeps its value.
void HookSwitchTexture(X86Context& context, uint8_t*) {
    // Bits 6 and 7 of ecx pick the stage, so values 0x40 apart select neighbouring stages: 0x80
    // gives 2.
    const uint32_t stage = (context.ecx >> 6) & 3;
    const uint32_t data = context.edx;
    const uint32_t format = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    const uint32_t copy = HostHeader(g_texture_copies, stage, 20);
    if (copy == 0) {
        return;
    }
    uint32_t& current = State().textures[stage];
    // On repeated switches the copy is already current and keeps its other words. The patch below
    // must follow this copy, or the old data and format would overwrite it.
    if (current != 0 && current != copy) {
        uint8_t words[20];
        if (guest::ReadBytes(current, words, sizeof words)) {
            guest::WriteBytes(copy, words, sizeof words);
        }
    }
    guest::Write32(copy + 4, data);
    guest::Write32(copy + 12, format);
    current = copy;
}

// A palette is bound like a texture. Null clears the title's slot, while the host state goes on
// with a copy of the previous header.
void HookSetPalette(X86Context& context, uint8_t*) {
    const uint32_t stage = guest::Arg(context, 0) & 3;
    const uint32_t palette = guest::Arg(context, 1);
    const uint32_t caller = ReturnAddress(context);
    guest::Return(context, 0, 2);
    Guard guard(*gpu::D3DLock());
    const gpu::GuestVariables* v = Variables();
    const uint32_t slot = v ? v->stagePalettes + 4 * stage : 0;
    const uint32_t old = v ? GetVariable(slot) : State().palettes[stage];
    if (palette != 0) {
        AddReference(context, palette);
        PutVariable(slot, palette);
        State().palettes[stage] = palette;
    } else {
        PutVariable(slot, 0);
        // Has to run before the release below: that may drop the last reference, after which the
        // old header can no longer be relied on.
        if (KeepPaletteCopy(stage)) {
            LOG_FIRST_FEW(4, 4,
                          "d3d: SetPalette(%u, NULL) from %08X: the stage keeps its palette, as "
                          "the console's GPU does",
                          stage, caller);
        }
    }
    ReleaseReference(context, old);
    // Test switch, for non-null palettes only: "drop" leaves the stage without a palette in the
    // host state, another value replaces it with the host's copy. The title's slot keeps the real
    // palette in both cases.
    if (palette != 0) {
        if (const char* test = PaletteTestSwitch()) {
            if (std::string(test) == "drop") {
                State().palettes[stage] = 0;
            } else {
                KeepPaletteCopy(stage);
            }
        }
    }
}

// Stops the program after naming each entry whose address is the 0xFFFFFFFF marker. The log is
// flushed first because std::abort skips normal exit cleanup.
void HookUnknownVariable(X86Context&, uint8_t*) {
    struct Entry {
        const char* name;
        uint32_t address;
    };
    const Entry entries[] = {{"D3D_IndexData", 0xFFFFFFFF}};
    for (const Entry& entry : entries) {
        if (entry.address == 0xFFFFFFFF) {
            logMessage(3, "%s: %s is unknown for this image, add it to the config", "d3d",
                       entry.name);
        }
    }
    flushLog();
    std::abort();
}

} // namespace d3d
