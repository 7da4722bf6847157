// Fences, resource-busy tests and waits, read-backs before the CPU touches a surface, the
// no-overwrite lock, the persisted display and the hooks that return a constant.

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "formats/display_file.h"
#include "host/file_replace/file_replace.h"
#include "runtime/files/boot.h"
#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/d3d/persisted_display.h"
#include "runtime/gpu/write_stamps.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/env.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {

// Bits 19 to 22 of a resource's first word; any one of them set marks it busy.
constexpr uint32_t BUSY_BITS = 0x780000;
constexpr uint32_t TYPE_TEXTURE = 4;
constexpr uint32_t TYPE_SURFACE = 5;

uint32_t Common(uint32_t resource) {
    return guest::ReadOr<uint32_t>(resource);
}

// The type sits in bits 16 to 18 of the first word, so 0x00050001 gives 5, a surface.
uint32_t TypeOf(uint32_t resource) {
    return (Common(resource) >> 16) & 7;
}

// The second header word holds a physical address, which must be converted before the data can be
// reached as guest memory.
uint32_t DataAddress(uint32_t resource) {
    return memory::PhysicalToVirtual(guest::ReadOr<uint32_t>(resource + 4));
}

// Under XBE_PERF, once per surface: where the title reads one back.
void LogSurfaceRead(const X86Context& context, uint32_t data) {
    // The switch is looked up on the first call only, so later calls cost one test.
    static const bool perf = switchValue("PERF") != nullptr;
    if (!perf) {
        return;
    }
    static std::unordered_set<uint32_t> logged;
    // The set has no lock of its own; it relies on HookBlockOnResource, its one caller, holding
    // the D3D lock.
    if (!logged.insert(data).second) {
        return;
    }
    uint32_t callers[4] = {};
    uint32_t found = 0;
    // This is a scan, not a true unwind: up to four of the top 32 stack words that look like guest
    // code are kept, so stale addresses can appear. Unfilled entries print as zero.
    for (uint32_t i = 0; i < 32 && found < 4; ++i) {
        const uint32_t word = guest::ReadOr<uint32_t>(context.esp + 4 * i);
        if (isGuestCode(word)) {
            callers[found++] = word;
        }
    }
    logMessage(1, "d3d: BlockOnResource on surface %08X, stack %08X %08X %08X %08X", data,
               callers[0], callers[1], callers[2], callers[3]);
}

// Without a renderer the fence is 0, and HookIsFencePending then reports it as not pending, so a
// title polling it does not wait forever.
uint32_t InsertFence() {
    Guard guard(*gpu::D3DLock());
    gpu::Backend* renderer = gpu::Renderer();
    return renderer ? renderer->InsertFence() : 0;
}

} // namespace

void HookInsertFence(X86Context& context, uint8_t*) {
    guest::Return(context, InsertFence(), 0);
}

// Same fence as above, for an entry point that takes one stack argument, which must be popped
// though its value is not used.
void HookInsertFenceArg(X86Context& context, uint8_t*) {
    guest::Return(context, InsertFence(), 1);
}

void HookIsFencePending(X86Context& context, uint8_t*) {
    const uint32_t fence = guest::Arg(context, 0);
    Guard guard(*gpu::D3DLock());
    gpu::Backend* renderer = gpu::Renderer();
    guest::Return(context, renderer && renderer->IsFencePending(fence) ? 1 : 0, 1);
}

void HookBlockOnFence(X86Context& context, uint8_t*) {
    // The fence number has to be read before Return pops it; the wait itself can follow, since it
    // touches no guest registers.
    const uint32_t fence = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    Guard guard(*gpu::D3DLock());
    if (gpu::Backend* renderer = gpu::Renderer()) {
        renderer->BlockOnFence(fence);
    }
}

void HookFlush(X86Context& context, uint8_t*) {
    guest::Return(context, 0, 0);
    Guard guard(*gpu::D3DLock());
    if (gpu::Backend* renderer = gpu::Renderer()) {
        renderer->Flush();
    }
}

void HookIsBusy(X86Context& context, uint8_t*) {
    const uint32_t resource = guest::Arg(context, 0);
    uint32_t busy = 0;
    if (resource != 0) {
        Guard guard(*gpu::D3DLock());
        const uint32_t common = Common(resource);
        // For a surface, the word at offset 20 is its parent's address. The value is read for
        // other types too but used only for surfaces.
        const uint32_t parent = guest::ReadOr<uint32_t>(resource + 20);
        // The header bits are tested first, then those of a surface's parent, and the renderer is
        // asked only if both are clear. A first word of 0x00080000 is busy at once. A null
        // resource is never busy.
        if ((common & BUSY_BITS) != 0) {
            busy = 1;
        } else if (((common >> 16) & 7) == TYPE_SURFACE && parent != 0 &&
                   (Common(parent) & BUSY_BITS) != 0) {
            busy = 1;
        } else if (gpu::Backend* renderer = gpu::Renderer()) {
            busy = renderer->IsResourceBusy(resource) ? 1 : 0;
        }
    }
    guest::Return(context, busy, 1);
}

void HookWaitNotBusy(X86Context& context, uint8_t*) {
    const uint32_t resource = guest::Arg(context, 0);
    guest::Return(context, 0, 1);
    if (resource != 0) {
        Guard guard(*gpu::D3DLock());
        if (gpu::Backend* renderer = gpu::Renderer()) {
            renderer->BlockOnResource(resource);
        }
    }
    // The stamp comes after the wait and is made even without a renderer, because the title is
    // about to write in either case.
    gpu::StampCpuWrite(resource);
}

void HookBlockOnResource(X86Context& context, uint8_t*) {
    const uint32_t resource = guest::Arg(context, 0);
    // The return address is taken now, while it is still on the guest stack; Return at the end
    // removes it.
    const uint32_t caller = ReturnAddress(context);
    if (resource != 0 && gpu::Renderer() != nullptr) {
        Guard guard(*gpu::D3DLock());
        gpu::Backend* renderer = gpu::Renderer();
        const uint32_t type = TypeOf(resource);
        // Only textures and surfaces can hold pictures drawn by the renderer, so they are read
        // back into guest memory. Other types just wait until the renderer is done with them.
        if (type != TYPE_TEXTURE && type != TYPE_SURFACE) {
            renderer->BlockOnResource(resource);
        } else {
            const uint32_t data = DataAddress(resource);
            LogSurfaceRead(context, data);
            // In a frame that is not drawn, the read-back can only deliver what an earlier frame
            // left, so the first few cases are logged with the caller.
            if (InFrameNotDrawn()) {
                LOG_FIRST_FEW(8, 1,
                              "d3d: surface %08X locked in a frame not drawn (from %08X): it holds "
                              "an older picture",
                              data, caller);
            }
            renderer->ReadBack(data, 0);
        }
    }
    gpu::StampCpuWrite(resource);
    guest::Return(context, 0, 1);
}

void HookLockNoOverwrite(X86Context& context, uint8_t* guest_base, X86Func own) {
    const uint32_t resource = guest::Arg(context, 0);
    const uint32_t flags = guest::Arg(context, 5);
    // Only calls with bit 0x20 in the sixth argument need the renderer; the rest go straight to
    // the title's routine.
    if (resource != 0 && (flags & 0x20) != 0 && gpu::Renderer() != nullptr) {
        Guard guard(*gpu::D3DLock());
        const uint32_t data = DataAddress(resource);
        if (InFrameNotDrawn()) {
            LOG_FIRST_FEW(8, 1,
                          "d3d: surface %08X read in a frame not drawn: it holds an older picture",
                          data);
        }
        gpu::Renderer()->LockNoOverwrite(data);
    }
    // The title's routine runs after the lock's scope has closed and pops the six arguments
    // itself; otherwise they are popped here.
    if (own != nullptr) {
        own(context, guest_base);
    } else {
        guest::Return(context, 0, 6);
    }
}

bool WritePersistedDisplay(uint32_t common, uint32_t format, uint32_t size, const uint8_t* pixels,
                           uint32_t bytes) {
    // The pixels are passed with an explicit length, so zero bytes among them do not cut the
    // picture short.
    const std::string file = formats::display::Encode(
        common, format, size, kernel::DisplayMarked(),
        std::string_view(reinterpret_cast<const char*>(pixels), bytes), kernel::DisplayName());
    const std::string path = kernel::DisplayFilePath().string();
    // WriteWhole returns zero on success and an error number otherwise. A failure is logged and
    // reported as false, and the title carries on.
    if (const int error = host::file_replace::WriteWhole(path, file.data(), file.size())) {
        logMessage(3, "d3d: %s could not be written (%s): the next process shows no picture",
                   path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

void HookPersistDisplay(X86Context& context, uint8_t*) {
    guest::Return(context, 0, 0);
    Guard guard(*gpu::D3DLock());
    const gpu::SurfaceRef front = SurfaceRefOf(Frames().headers[0]);
    // With no front surface there is no picture to keep, and any file from before stays as it is.
    if (front.header == 0) {
        return;
    }
    const uint32_t data = memory::PhysicalToVirtual(front.data);
    const uint64_t n = formats::display::PixelBytes(front.size);
    if (gpu::Backend* renderer = gpu::Renderer()) {
        // The read-back must precede the access to the pixels below, or the file would get
        // whatever guest memory held before the renderer's latest drawing.
        renderer->ReadBack(data, static_cast<uint32_t>(n));
    }
    const uint8_t* pixels = GuestInput("PersistDisplay", data, n);
    if (pixels == nullptr) {
        return;
    }
    WritePersistedDisplay(Common(front.header), front.format, front.size, pixels,
                          static_cast<uint32_t>(n));
    logMessage(1, "d3d: PersistDisplay, %u bytes", static_cast<uint32_t>(n));
}

void HookReturnOne(X86Context& context, uint8_t*) {
    guest::Return(context, 1, 0);
}

void HookReturnZero(X86Context& context, uint8_t*) {
    guest::Return(context, 0, 0);
}

// The last argument of Return is the number of stack words to pop. It must match the replaced
// routine's argument count, or the guest stack is left misaligned, hence one hook per count.
void HookReturnZero1(X86Context& context, uint8_t*) {
    guest::Return(context, 0, 1);
}

void HookReturnZero2(X86Context& context, uint8_t*) {
    guest::Return(context, 0, 2);
}

} // namespace d3d
