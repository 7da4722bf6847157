// Edition B's hooks on its graphics library that the graphics layer does not cover: the indexed
// user-pointer draw gathered into a non-indexed one, the vertex-shader constant read, a stubbed
// game function, the per-frame device word and the timed frame capture.

#include "editions/b/host_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "editions/b/game_state.h"
#include "host/clock/clock.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/capture_flags.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/device_state.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace edition_b {

namespace {

constexpr uint32_t CONSTANT_BYTES = 16;
constexpr uint32_t CONSTANT_BASE = 96; // the guest's register 0 in the host's constants
constexpr uint32_t CONSTANTS = 192;

// Drawn on the game's drawing thread only.
uint32_t g_scratch = 0;
uint32_t g_scratch_bytes = 0;
std::atomic<uint64_t> g_skipped{0};

// Makes the scratch block hold at least `needed` bytes, never below the floor: 1000 vertices of 32
// bytes need 32000 and get 65536, and a later draw of 96000 replaces the block. Old contents are
// lost, and so is the old guest address.
bool growScratch(uint64_t needed) {
    if (g_scratch != 0 && needed <= g_scratch_bytes) {
        return true;
    }
    // The narrowing keeps the value because gather() has already refused anything above 64 MiB.
    const uint32_t bytes =
        static_cast<uint32_t>(std::max<uint64_t>(needed, uint64_t{INDEX_SCRATCH_FLOOR}));
    // Address and size are cleared together before the new allocation, so a failure leaves an
    // empty block that the next draw tries to allocate again, not a freed address.
    if (g_scratch != 0) {
        memory::FreeSystem(g_scratch);
        g_scratch = 0;
        g_scratch_bytes = 0;
    }
    g_scratch = memory::AllocateSystem(bytes, 64);
    if (g_scratch == 0) {
        return false;
    }
    g_scratch_bytes = bytes;
    return true;
}

void skipDraw(uint32_t count, uint32_t stride, const char* why) {
    // fetch_add gives the count before this draw, so one is added to include it.
    const uint64_t skipped = g_skipped.fetch_add(1) + 1;
    logMessage(3, "d3d: an indexed draw of %u indices at stride %u is skipped: %s (%llu so far)",
               count, stride, why, static_cast<unsigned long long>(skipped));
}

// Gathers the draw's vertices into the scratch block; false (with its line) when it cannot.
bool gather(uint32_t count, uint32_t indices, uint32_t vertices, uint32_t stride) {
    // Widened before multiplying; a 32-bit product could wrap to a small size and pass the cap.
    const uint64_t bytes = uint64_t{stride} * count;
    if (bytes > INDEX_GATHER_CAP) {
        skipDraw(count, stride, "larger than the gather's cap");
        return false;
    }
    if (!growScratch(bytes)) {
        skipDraw(count, stride, "no scratch memory");
        return false;
    }
    const uint8_t* index_bytes = guest::ReadableBytes(indices, uint64_t{count} * 2);
    if (!index_bytes) {
        skipDraw(count, stride, "its index list is not readable");
        return false;
    }
    uint8_t* out = guest::WritableBytes(g_scratch, bytes);
    // One test over the span every index lies in; per vertex only when that span has a hole.
    uint16_t highest = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint16_t index;
        std::memcpy(&index, index_bytes + 2 * k, 2);
        highest = std::max(highest, index);
    }
    // The span runs from vertex 0 through the highest index. Indices 0, 2, 5 at stride 24 need 6 x
    // 24 = 144 bytes.
    const uint64_t span = uint64_t{stride} * (uint64_t{highest} + 1);
    // The sum is 64-bit, so a span running past the end of the 4 GiB guest space is seen here and
    // does not wrap. A null `all` only means each vertex is tested by itself below.
    const uint8_t* all =
        vertices + span <= 0x100000000ull ? guest::ReadableBytes(vertices, span) : nullptr;
    // Writes vertices in index order, repeats included, so the plain draw sees the same sequence.
    // With indices 0, 2, 5 at stride 24, the last vertex comes from offset 120 and goes to offset
    // 48.
    for (uint32_t k = 0; k < count; ++k) {
        uint16_t index;
        std::memcpy(&index, index_bytes + 2 * k, 2);
        const uint64_t offset = uint64_t{stride} * index;
        const uint8_t* vertex =
            all ? all + offset
            : vertices + offset + stride <= 0x100000000ull
                ? guest::ReadableBytes(static_cast<uint32_t>(vertices + offset), stride)
                : nullptr;
        // Vertices gathered so far stay in the scratch block, but the caller then issues no draw,
        // so a partial list is not shown.
        if (!vertex) {
            skipDraw(count, stride, "an index names a vertex that is not readable");
            return false;
        }
        std::memcpy(out + uint64_t{stride} * k, vertex, stride);
    }
    return true;
}

double captureDelay() {
    // The environment is read on the first call only; later changes to it have no effect.
    static const double delay = ParseCaptureDelay(envValue("CAPTURE"));
    return delay;
}

// Moves one way: `noted` is set with the start time, which means nothing before that, and
// `requested` then stops all further work, giving one capture per run.
struct CaptureTimer {
    bool noted = false;
    uint64_t since_ns = 0;
    bool requested = false;
};
CaptureTimer g_capture;

} // namespace

uint32_t IndexScratch() {
    return g_scratch;
}
uint32_t IndexScratchBytes() {
    return g_scratch_bytes;
}
uint64_t SkippedIndexedDraws() {
    return g_skipped.load();
}

// Writes only when the word differs. A zero device address or a failed read leaves guest memory
// alone, and the next frame tries again.
void KeepDeviceWord(uint64_t) {
    const uint32_t device = guest::ReadOr<uint32_t>(DEVICE_WORD);
    uint32_t value = 0;
    if (device != 0 && guest::Read(device + DEVICE_FRAME_WORD, value) &&
        value != DEVICE_FRAME_VALUE) {
        guest::Write(device + DEVICE_FRAME_WORD, DEVICE_FRAME_VALUE);
    }
}

// Text after the number is ignored, so "2.5s" gives 2.5, while empty text gives -1. A negative
// number is returned as it is, and capture::OnFrame takes any value below zero as off.
double ParseCaptureDelay(const char* text) {
    if (!text) {
        return -1;
    }
    char* end = nullptr;
    const double delay = std::strtod(text, &end);
    return end == text ? -1 : delay;
}

} // namespace edition_b

namespace capture {

void OnFrame(uint64_t) {
    using edition_b::g_capture;
    const double delay = edition_b::captureDelay();
    if (delay < 0 || g_capture.requested) {
        return;
    }
    if (!g_capture.noted) {
        if (game::FightSetups() == 0) {
            return;
        }
        g_capture.noted = true;
        // The delay counts from the first frame that sees a fight setup, not from the setup
        // itself. A delay of 0 therefore requests the capture in this same call.
        g_capture.since_ns = host::clock::SteadyNs();
    }
    if (static_cast<double>(host::clock::SteadyNs() - g_capture.since_ns) < delay * 1e9) {
        return;
    }
    g_capture.requested = true;
    gpu::captureRequested.store(true);
    logMessage(1, "diag: frame capture requested");
}

} // namespace capture

namespace {
// The constant exists for its initialiser, which registers the frame-start callback during static
// initialisation, with no call from elsewhere.
const bool REGISTERED = (hooks::AddFrameStart(edition_b::KeepDeviceWord), true);
}

extern "C" {

// (primitive, index count, index list, vertex data, stride)
void sub_001D4520(X86Context& context, uint8_t*) {
    const uint32_t primitive = guest::Arg(context, 0);
    const uint32_t count = guest::Arg(context, 1);
    const uint32_t indices = guest::Arg(context, 2);
    const uint32_t vertices = guest::Arg(context, 3);
    const uint32_t stride = guest::Arg(context, 4);
    // A zero count, address or stride draws nothing and is not counted as skipped; only gather()
    // counts and logs.
    if (count != 0 && indices != 0 && vertices != 0 && stride != 0 &&
        edition_b::gather(count, indices, vertices, stride)) {
        // The index list drops out of the arguments, because the scratch block already holds one
        // vertex per index.
        const uint32_t args[4] = {primitive, count, edition_b::g_scratch, stride};
        X86Context::callGuest(context, edition_b::NON_INDEXED_DRAW, args, 4);
    }
    guest::Return(context, 0, 5);
}

// (first register, destination, count): the constants the host device state holds.
void sub_001D1F10(X86Context& context, uint8_t*) {
    using namespace edition_b;
    const uint32_t first = guest::Arg(context, 0);
    const uint32_t destination = guest::Arg(context, 1);
    const uint32_t count = guest::Arg(context, 2);
    uint8_t* out = guest::WritableBytes(destination, uint64_t{count} * CONSTANT_BYTES);
    if (out && count != 0) {
        // Held over the whole copy, so that other holders of the lock cannot change the constants
        // halfway through.
        std::lock_guard hold(*gpu::D3DLock());
        const gpu::DeviceState* state = gpu::DeviceStateBlock();
        for (uint32_t i = 0; i < count; ++i) {
            // Guest registers 0 to 95 land on host constants 96 to 191. Reading 2 from register 95
            // copies constant 191 and zeroes the second slot. The 64-bit sum keeps a huge register
            // number from wrapping back into range.
            const uint64_t index = uint64_t{first} + i + CONSTANT_BASE;
            uint8_t* slot = out + uint64_t{i} * CONSTANT_BYTES;
            if (index < CONSTANTS && state) {
                std::memcpy(slot, state->vertexConstants[index].data(), CONSTANT_BYTES);
            } else {
                std::memset(slot, 0, CONSTANT_BYTES);
            }
        }
    }
    guest::Return(context, 0, 3);
}

// A game function edition B does not run.
void sub_001E54E4(X86Context& context, uint8_t*) {
    guest::Return(context, 0, 5);
}

} // extern "C"
