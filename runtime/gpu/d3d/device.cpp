// Device creation and reset, frame buffers, swap, gamma, the frame-buffer getters, raster status
// and the vertical-blank thread.

#include "runtime/gpu/d3d/device.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/files/boot.h"
#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/d3d/push_buffer.h"
#include "runtime/gpu/d3d/state_hooks.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/texture_format.h"
#include "runtime/gpu/threaded.h"
#include "runtime/kernel/clock.h"
#include "runtime/kernel/headers.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/display_size.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/frame_pacer.h"
#include "runtime/shell/handover.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"

namespace d3d {

namespace {

constexpr uint32_t SURFACE_COMMON = 0x000D0001;
constexpr std::chrono::nanoseconds VBLANK_PERIOD{16'667'000};
constexpr uint32_t RAMP_BYTES = 768;

// The present-parameter record.
struct PresentParameters {
    uint32_t width, height, format, count;
    uint32_t unused[4];
    uint32_t autoDepth, depthFormat, flags, unused2, interval;
};
// The guest's record is copied over this struct byte for byte, so its 13 words must keep their
// order and have no padding.
static_assert(sizeof(PresentParameters) == 52);

std::atomic<bool> g_vblank_started{false};

uint32_t Pitch(uint32_t bytes_per_pixel, uint32_t width) {
    // Rounds up to a multiple of 64, the unit in which the surface word stores the pitch: 650
    // pixels of 4 bytes are 2600 bytes and get a pitch of 2624.
    return (bytes_per_pixel * width + 63) & ~63u;
}

// A surface header and its pixels; 0 when guest memory is short.
uint32_t MakeFrameBuffer(uint32_t width, uint32_t height, uint32_t code, uint32_t pixel_bytes) {
    const uint32_t pitch = Pitch(pixel_bytes, width);
    const uint32_t header = memory::AllocateSystem(24, 16);
    const uint32_t pixels = memory::AllocateContiguous(pitch * height, 0, 0xFFFFFFFF, 4096);
    // Either allocation may have failed alone, so both results are handed back before giving up.
    if (header == 0 || pixels == 0) {
        logMessage(3, "d3d: no guest memory for a %ux%u frame buffer", width, height);
        memory::FreeSystem(header);
        memory::FreeContiguous(pixels);
        return 0;
    }
    // The fifth word packs the size: 640 x 480 with 4-byte pixels has pitch 2560, so the fields
    // are 0x27F, 0x1DF and 0x27 and the word is 0x271DF27F.
    const uint32_t words[6] = {SURFACE_COMMON,
                               memory::PhysicalAddress(pixels),
                               0,
                               code << 8 | 0x10021,
                               (width - 1) | (height - 1) << 12 | (pitch / 64 - 1) << 24,
                               0};
    guest::WriteBytes(header, words, sizeof words);
    return header;
}

// The vertical-blank thread's uses of the title's variables, the event header among them:
// without the D3D lock, as the console's interrupt makes them while the title's threads write the
// same words (the thread sanitizer's suppressions name these accessors).
[[gnu::noinline]] uint32_t InterruptRead(uint32_t address) {
    return GetVariable(address);
}
[[gnu::noinline]] void InterruptWrite(uint32_t address, uint32_t value) {
    PutVariable(address, value);
}
// Returns the object it signalled, so that the later reset reaches the same event without another
// lookup.
[[gnu::noinline]] std::shared_ptr<kernel::Object> InterruptSetEvent(uint32_t header) {
    std::shared_ptr<kernel::Object> event = kernel::ObjectForHeader(header);
    if (event) {
        kernel::SetEvent(event);
    }
    return event;
}
[[gnu::noinline]] void InterruptResetEvent(const std::shared_ptr<kernel::Object>& event) {
    if (event) {
        kernel::ResetEvent(event);
    }
}

// Never returns. Variables() must not be null here, which StartVerticalBlank checks before it
// starts the thread.
void VerticalBlankLoop(X86Context& context) {
    const gpu::GuestVariables* v = Variables();
    const uint32_t record = memory::AllocateSystem(12, 16);
    uint32_t last_swaps = InterruptRead(v->swapCount);
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        // Deadlines normally follow each other by one period, so small delays do not add up. After
        // a long callback the deadline becomes the present time, so missed blanks are dropped
        // instead of being made up in a burst.
        deadline = std::max(std::chrono::steady_clock::now(), deadline + VBLANK_PERIOD);
        std::this_thread::sleep_until(deadline);
        const uint32_t swaps = InterruptRead(v->swapCount);
        const uint32_t count = InterruptRead(v->vblankCount) + 1;
        // The new count is stored before the event is signalled, so a thread woken by the event
        // finds this blank already counted.
        InterruptWrite(v->vblankCount, count);
        const auto event = InterruptSetEvent(v->vblankEvent);
        const uint32_t callback = InterruptRead(v->vblankCallback);
        // Without a record there is nothing to pass, so a failed allocation silences the callback
        // while the count and event go on.
        if (callback != 0 && record != 0) {
            // The last word tells whether a swap happened since the previous blank: swap counts 7
            // and then 8 give 1, 8 and 8 give 0.
            const uint32_t fields[3] = {count, swaps, swaps != last_swaps ? 1u : 0u};
            guest::WriteBytes(record, fields, sizeof fields);
            X86Context::callGuest(context, callback, &record, 1);
        }
        last_swaps = swaps;
        // The event stays signalled for about a millisecond so that waiting threads can wake. The
        // pause does not lengthen the period, because the next deadline is counted from the last
        // one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        InterruptResetEvent(event);
    }
}

void StartVerticalBlank() {
    // The variables are tested first, so a call without them leaves the flag clear and a later
    // call can still start the thread. The exchange lets only one caller through.
    if (Variables() == nullptr || g_vblank_started.exchange(true)) {
        return;
    }
    if (!kernel::StartHostThread("vertical blank", VerticalBlankLoop)) {
        logMessage(3, "d3d: the vertical-blank thread did not start");
    }
}

} // namespace

// The Direct3D 12 backend behind the recorder, which replays it on the render thread.
bool MakeRenderer(uint32_t width, uint32_t height) {
    std::unique_ptr<gpu::Backend> renderer = gpu::StartRenderer(width, height);
    if (!renderer) {
        return false;
    }
    // Ownership passes out of the unique_ptr here; DestroyBackend, registered below, is the
    // matching end at exit.
    gpu::SetRenderer(renderer.release());
    // Exit handlers run last registered first: registered now, after the driver's libraries were
    // loaded, the renderer replays its queue and waits for the GPU before the driver tears its
    // compiler and threads down (GPU work still in flight then crashed inside the driver).
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(DestroyBackend); });
    return true;
}

// Shared by device creation and Reset, both of which hold the D3D lock. The buffers come first, as
// the title's variables and the device state set at the end refer to their headers.
void ApplyPresentParameters(const char* name, uint32_t parameters) {
    PresentParameters p{};
    // An unreadable record leaves the zeros in place, which the lines below turn into 640 x 480
    // with one back buffer.
    if (const uint8_t* bytes = GuestInput(name, parameters, sizeof p)) {
        std::memcpy(&p, bytes, sizeof p);
    }
    const uint32_t width = p.width != 0 ? p.width : 640;
    const uint32_t height = p.height != 0 ? p.height : 480;
    const uint32_t back_buffers = p.count != 0 ? p.count : 1;
    logMessage(1, "d3d: %s %ux%u format %X buffers %u depth %u format %X interval %X flags %X",
               name, width, height, p.format, back_buffers, p.autoDepth, p.depthFormat, p.interval,
               p.flags);
    // The title's sizes are 12-bit fields of the surface words.
    const uint32_t w = std::min(width, 4096u), h = std::min(height, 4096u);
    const uint32_t colour = gpu::FrameBufferColourFormat(p.format);
    const uint32_t depth = p.autoDepth != 0 ? gpu::FrameBufferDepthFormat(p.depthFormat) : 0;
    // The front buffer is counted too: one back buffer gives 2, and two or more give 3. The colour
    // buffers thus fill at most entries 0 to 2, and entry 3 stays free for depth.
    const uint32_t count = std::min(back_buffers + 1, 3u);

    FrameBuffers& frames = Frames();
    const std::array<uint32_t, 5> key{w, h, colour, count, depth};
    // Unchanged parameters keep the headers, so guest addresses the title still holds remain good.
    // A missing first back buffer forces a new attempt even when the key is the same.
    if (key != frames.key || frames.headers[1] == 0) {
        frames.key = key;
        frames.count = count;
        frames.headers = {};
        for (uint32_t i = 0; i < count; ++i) {
            frames.headers[i] = MakeFrameBuffer(w, h, colour, 4);
        }
        if (depth != 0) {
            frames.headers[3] =
                MakeFrameBuffer(w, h, depth, depth == 0x30 || depth == 0x31 ? 2 : 4);
        }
    }

    // A renderer that already runs is kept, so a Reset with another size does not start a second
    // one.
    if (gpu::Renderer() == nullptr && !MakeRenderer(w, h)) {
        const std::string message =
            std::string(editionInfo().title) +
            " cannot start: its renderer did not start. Update your graphics driver and try again.";
        fatalError(message.c_str(), "renderer init failed");
    }

    gpu::DeviceState& state = State();
    state.viewport = {0, 0, w, h, 0.0f, 1.0f};
    // Entry 0 is the front buffer; drawing starts on entry 1, the first back buffer. Entry 3 is 0
    // without automatic depth.
    const uint32_t target = frames.headers[1];
    const uint32_t depth_surface = frames.headers[3];
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariable(v->colourTarget, target);
        PutVariable(v->colourTargetCopies[0], target);
        PutVariable(v->colourTargetCopies[1], target);
        PutVariable(v->depthTarget, depth_surface);
        PutVariable(v->depthTargetCopy, depth_surface);
        const float scale = depth == 0x30 ? gpu::Z_SCALE_16 : gpu::Z_SCALE_24;
        PutVariableBytes(v->depthScale, &scale, 4);
        const float ones[2] = {1.0f, 1.0f};
        PutVariableBytes(v->unitPairs[0], ones, 8);
        PutVariableBytes(v->unitPairs[1], ones, 8);
    }
    // A SurfaceRef is a snapshot of the header's words, so it is taken only after the headers have
    // been filled.
    state.colourTarget = SurfaceRefOf(target);
    state.depthTarget = SurfaceRefOf(depth_surface);
    ViewportChanged();
}

void HookCreateDevice(X86Context& context, uint8_t*) {
    const uint32_t parameters = guest::Arg(context, 4);
    const uint32_t out = guest::Arg(context, 5);
    Guard guard(*gpu::D3DLock());
    const gpu::GuestVariables* v = Variables();
    if (v != nullptr) {
        // The block is cleared before any variable is set, since a later clear would wipe those
        // that lie inside it.
        guest::FillBytes(v->deviceBlock, 0, v->deviceBlockBytes);
        PutVariable(v->devicePointer, v->deviceBlock);
    }
    FreshPushSpace(PUSH_SPACE_BYTES);
    gpu::ResetDeviceState(State());
    ApplyPresentParameters("CreateDevice", parameters);
    if (v != nullptr) {
        // The flags go to the upper half: 0x00400000, or 0x00410000 on a wide display.
        PutVariable(v->displayFlags, (0x40u | (isWideDisplay() ? 1u : 0u)) << 16);
        uint8_t ramp[RAMP_BYTES];
        for (uint32_t i = 0; i < RAMP_BYTES; ++i) {
            // The low byte of the index runs from 0 to 255 three times, an identity ramp for red,
            // green and blue.
            ramp[i] = static_cast<uint8_t>(i & 0xFF);
        }
        PutVariableBytes(v->gammaRamps, ramp, RAMP_BYTES);
        PutVariable(v->deviceWord, v->deviceWordValue);
        // A notification event, signalled, with an empty wait list.
        const uint32_t event[4] = {0x00040000, 1, v->vblankEvent + 8, v->vblankEvent + 8};
        // The last two words both hold the address of the list head at offset 8: an empty list
        // points to itself in both directions.
        PutVariableBytes(v->vblankEvent, event, sizeof event);
    }
    // Started only now because the thread signals the event written above. On a second
    // CreateDevice the thread is already running and the call does nothing.
    StartVerticalBlank();
    if (const gpu::GuestRoutines* r = Routines(); r != nullptr && r->deviceCreated != 0) {
        // The title's routine runs with the D3D lock still held by this thread.
        X86Context::callGuest(context, r->deviceCreated, nullptr, 0);
    }
    if (out != 0 && v != nullptr) {
        guest::Write32(out, v->deviceBlock);
    }
    guest::Return(context, 0, 6);
}

void HookResetDevice(X86Context& context, uint8_t*) {
    const uint32_t parameters = guest::Arg(context, 0);
    Guard guard(*gpu::D3DLock());
    // Drawing is moved back to the current back buffer and depth surface before the parameters may
    // replace them.
    SetRenderTargets(context, Frames().headers[1], Frames().headers[3]);
    ApplyPresentParameters("Reset", parameters);
    if (gpu::Backend* renderer = gpu::Renderer()) {
        // A null rectangle list clears the whole target: colour 0, depth 1.0, the far end of the
        // viewport's range, and stencil 0.
        renderer->Clear(State(), 0, nullptr, 3, 0, 1.0f, 0);
    }
    guest::Return(context, 0, 1);
}

void HookSwap(X86Context& context, uint8_t*) {
    closeSplashOnFirstFrame();
    // CountSwap runs further down, so this waits for two earlier swaps. The flush makes the GPU
    // finish their work before the hand-over is completed, and the inner scope gives up the lock
    // before it is taken again below.
    if (handoverPending() && SwapsSinceStart() >= 2) {
        Guard guard(*gpu::D3DLock());
        if (gpu::Backend* renderer = gpu::Renderer()) {
            renderer->Flush();
        }
        finishHandover();
    }
    Guard guard(*gpu::D3DLock());
    CountSwap();
    kernel::SetSavedDisplay(0);
    const gpu::GuestVariables* v = Variables();
    gpu::Backend* renderer = gpu::Renderer();
    if (renderer != nullptr && v != nullptr) {
        // There are two ramps, chosen by the low bit of the swap count: count 5 takes the second,
        // with its pending word at +4 and its bytes at +768.
        const uint32_t which = GetVariable(v->swapCount) & 1;
        if (GetVariable(v->rampPending + 4 * which) == 1) {
            // Cleared before the ramp is read, so an unreadable ramp is not tried again at later
            // swaps.
            PutVariable(v->rampPending + 4 * which, 0);
            if (const uint8_t* ramp =
                    GuestInput("Swap", v->gammaRamps + RAMP_BYTES * which, RAMP_BYTES)) {
                renderer->SetGammaRamp(ramp);
            }
        }
    }
    SyncPushBuffer(DevicePut());
    FrameBuffers& frames = Frames();
    // A frame that was not drawn is neither presented nor paced, but the buffers still rotate and
    // the swap count still rises, so the title sees an ordinary swap.
    if (FrameNotDrawn()) {
        if (NotDrawnSwap() && renderer != nullptr) {
            renderer->Flush();
        }
    } else {
        DrawnSwap(renderer != nullptr);
        if (renderer != nullptr) {
            // Presented before the rotation below, while entry 1 still names the pixels just
            // drawn.
            renderer->Present(SurfaceRefOf(frames.headers[1]));
        }
        paceFrame();
    }
    FrameSwapped();
    // The headers stay; their Data and Lock words move one buffer on.
    if (frames.count >= 2) {
        uint32_t kept[2] = {};
        guest::ReadBytes(frames.headers[frames.count - 1] + 4, kept, 8);
        // Runs from the end so that each header is read before it is overwritten, with the last
        // one's words kept aside. Two buffers holding A and B end as B and A, so the front header
        // names the frame just presented.
        for (uint32_t i = frames.count - 1; i-- > 0;) {
            uint32_t words[2] = {};
            guest::ReadBytes(frames.headers[i] + 4, words, 8);
            guest::WriteBytes(frames.headers[i + 1] + 4, words, 8);
        }
        guest::WriteBytes(frames.headers[0] + 4, kept, 8);
    }
    // The rotation changed the Data words, so the old snapshot would still point at the previous
    // buffer. The title's own variable is used, as it may have chosen another target.
    State().colourTarget =
        SurfaceRefOf(v != nullptr ? GetVariable(v->colourTarget) : frames.headers[1]);
    uint32_t swaps = 0;
    if (v != nullptr) {
        // Raised after the ramp choice above, which uses the old count. The caller gets the new
        // count, or 0 when the variables are not known.
        swaps = GetVariable(v->swapCount) + 1;
        PutVariable(v->swapCount, swaps);
    }
    guest::Return(context, swaps, 1);
}

void HookSetGammaRamp(X86Context& context, uint8_t*) {
    const uint32_t address = guest::Arg(context, 1);
    // Both arguments have to be off the stack on either way out, so they are popped before the
    // early return.
    guest::Pop(context, 2);
    const uint8_t* ramp = GuestInput("SetGammaRamp", address, RAMP_BYTES);
    if (ramp == nullptr) {
        return;
    }
    if (const gpu::GuestVariables* v = Variables()) {
        PutVariableBytes(v->gammaRamps, ramp, RAMP_BYTES);
        // Both copies are written because the swap count's low bit may select either one. No
        // pending word is set, as the renderer gets the ramp directly below.
        PutVariableBytes(v->gammaRamps + RAMP_BYTES, ramp, RAMP_BYTES);
    }
    Guard guard(*gpu::D3DLock());
    if (gpu::Backend* renderer = gpu::Renderer()) {
        renderer->SetGammaRamp(ramp);
    }
}

namespace {

// One more reference for the caller.
uint32_t Referenced(uint32_t header) {
    if (header != 0) {
        if (uint32_t* common = guest::AtomicWord<uint32_t>(header)) {
            // The reference count sits in the low bits of the header's first word. The addition is
            // atomic because guest threads may change the same word at the same time.
            std::atomic_ref<uint32_t>(*common).fetch_add(1);
        }
    }
    return header;
}

} // namespace

void HookGetBackBuffer(X86Context& context, uint8_t*) {
    const int32_t index = static_cast<int32_t>(guest::Arg(context, 0));
    const FrameBuffers& frames = Frames();
    uint32_t header = 0;
    if (frames.count != 0) {
        // A negative index means the front buffer; 0 is the first back buffer, entry 1. Larger
        // ones stop at the last buffer: with a count of 2, index 5 also gives entry 1. Before a
        // device exists the result is 0.
        header = index < 0
                     ? frames.headers[0]
                     : frames.headers[std::min(static_cast<uint32_t>(index) + 1, frames.count - 1)];
    }
    guest::Return(context, Referenced(header), 1);
}

void HookGetRenderTarget(X86Context& context, uint8_t*) {
    const gpu::GuestVariables* v = Variables();
    // The title's variable comes first, as its own code may change it without a hook; the device
    // state serves when there is none.
    const uint32_t header = v ? GetVariable(v->colourTarget) : State().colourTarget.header;
    guest::Return(context, Referenced(header), 0);
}

void HookGetDepthStencil(X86Context& context, uint8_t*) {
    const gpu::GuestVariables* v = Variables();
    const uint32_t header = v ? GetVariable(v->depthTarget) : State().depthTarget.header;
    guest::Return(context, Referenced(header), 0);
}

void HookGetTile(X86Context& context, uint8_t*) {
    const uint32_t index = guest::Arg(context, 0);
    const uint32_t record = guest::Arg(context, 1);
    Guard guard(*gpu::D3DLock());
    uint32_t words[6] = {};
    // Tile 0 is the first back buffer and tile 1 the depth surface. Any other index, or a missing
    // surface, gives a record of zeros.
    const uint32_t header = index == 0 ? Frames().headers[1] : index == 1 ? Frames().headers[3] : 0;
    const gpu::SurfaceRef surface = SurfaceRefOf(header);
    if (surface.header != 0) {
        // Undoes the packing of MakeFrameBuffer: size 0x271DF27F gives pitch 40 * 64 = 2560 and
        // height 480, so the tile has 1228800 bytes.
        const uint32_t pitch = ((surface.size >> 24) + 1) * 64;
        const uint32_t height = ((surface.size >> 12) & 0xFFF) + 1;
        words[1] = memory::PhysicalToVirtual(surface.data);
        words[2] = pitch * height;
        words[3] = pitch;
    }
    if (!guest::WriteBytes(record, words, sizeof words)) {
        GuestInput("GetTile", record, sizeof words);
    }
    guest::Return(context, 0, 2);
}

void HookRasterStatus(X86Context& context, uint8_t*) {
    const uint32_t record = guest::Arg(context, 0);
    guest::Pop(context, 1);
    uint32_t height = 480;
    if (const gpu::SurfaceRef front = SurfaceRefOf(Frames().headers[0]); front.header != 0) {
        height = ((front.size >> 12) & 0xFFF) + 1;
    }
    // Adds blank lines in proportion to the height: 480 visible lines make 525 in all.
    const uint64_t lines = height + height * 45 / 480;
    const uint64_t t = kernel::HostTimeNs() / 1000;
    const uint32_t position = static_cast<uint32_t>(lines * (t % 16667) / 16667);
    const uint32_t words[2] = {position >= height ? 1u : 0u, position < height ? position : 0u};
    if (!guest::WriteBytes(record, words, sizeof words)) {
        GuestInput("GetRasterStatus", record, sizeof words);
    }
}

void HookWaitVerticalBlank(X86Context& context, uint8_t*) {
    // Sleeps for about one period instead of waiting for the event, and does not take the D3D
    // lock, so other threads can go on drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    guest::Return(context, 0, 0);
}

} // namespace d3d
