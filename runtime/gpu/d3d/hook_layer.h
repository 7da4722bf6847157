#pragma once

// What every graphics hook shares: the edition's guest variables, surfaces as the renderer names
// them, the title's reference routines, the checked reads of guest input and the frame buffers
// the device hooks keep.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/guest_tables.h"
#include "runtime/shell/x86_context.h"

namespace d3d {

using Guard = std::lock_guard<std::recursive_mutex>;

inline gpu::DeviceState& State() {
    return *gpu::DeviceStateBlock();
}

// The edition's guest variables and routines; null for an edition without them.
inline const gpu::GuestVariables* Variables() {
    const gpu::GuestTables* tables = gpu::CurrentGuestTables();
    return tables ? &tables->variables : nullptr;
}
inline const gpu::GuestRoutines* Routines() {
    const gpu::GuestTables* tables = gpu::CurrentGuestTables();
    return tables ? &tables->routines : nullptr;
}

// Writes one word of a guest variable; address 0 (the edition has none) writes nothing.
void PutVariable(uint32_t address, uint32_t value);
void PutVariableBytes(uint32_t address, const void* bytes, uint32_t size);
uint32_t GetVariable(uint32_t address);

// The renderer's name of a guest surface: the header's Data, Format and Size words; all 0 for
// header 0 or a header outside committed memory.
gpu::SurfaceRef SurfaceRefOf(uint32_t header);

// The title's add-reference and release routines, run on the caller's guest context.
void AddReference(X86Context& context, uint32_t resource);
void ReleaseReference(X86Context& context, uint32_t resource);

// Guest input a hook reads (rectangles, vertices, matrices, programs): the host view of
// [address, address + bytes) when it is committed, else null after a counted log line naming the
// hook. The hook then skips its renderer call.
const uint8_t* GuestInput(const char* hook, uint32_t address, uint64_t bytes);
uint64_t RefusedInputs();

// The frame buffers of the current present parameters: colour buffers 0 .. count - 1 (0 is the
// front buffer, 1 the one the title draws into) and the depth buffer at 3 (0 for none).
struct FrameBuffers {
    std::array<uint32_t, 4> headers{};
    uint32_t count = 0;
    std::array<uint32_t, 5> key{}; // width, height, colour format, buffer count, depth format
};
FrameBuffers& Frames();

// The shader constant mode's bit that leaves c[58] and c[59] to the title.
extern std::atomic<bool> g_keep_viewport_constants;
inline uint32_t ConstantMode() {
    return g_keep_viewport_constants.load(std::memory_order_relaxed)
               ? gpu::CONSTANT_MODE_KEEP_VIEWPORT
               : 0;
}
// zScale again from the depth target, c[58] and c[59] unless the title keeps them, then the
// viewport into the guest's viewport variable.
void ViewportChanged();

// The returning caller of a hook: the word at esp.
uint32_t ReturnAddress(const X86Context& context);

// Static initialisation and the exit handler of the hook layer.
void StaticInit();
void DestroyBackend();

} // namespace d3d
