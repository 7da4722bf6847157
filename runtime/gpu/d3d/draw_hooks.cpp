// Clear, copy and draw hooks, the draw filter, user pictures and the user-vertex ring.

#include <atomic>
#include <cstring>
#include <vector>

#include "runtime/gpu/d3d/draw.h"
#include "runtime/gpu/d3d/frame_marks.h"
#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/d3d/push_buffer.h"
#include "runtime/gpu/d3d/sync_state_mirror.h"
#include "runtime/gpu/primitive.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {

// Turns the guest's clear, copy and draw calls into renderer calls under the D3D lock. Draw hooks
// bring the push buffer and state mirror up to date and consult the frame rule and the filter
// before the renderer draws. Vertices from user memory are first copied into a ring in guest
// memory, and stream 0 points at the copy just for that draw. The ring has two halves of 2 MB,
// each with a fence to wait for before it is reused, so a larger draw goes through as several
// pieces.
std::atomic<DrawFilter> g_filter{nullptr};

// The user-vertex ring and its vertex-buffer header, made on first use; under the D3D lock.
struct UserRing {
    uint32_t memory = 0;
    uint32_t header = 0;
    // Offset where the next piece may start: a multiple of 64, and USER_RING_BYTES when the ring
    // is exactly full.
    uint32_t position = 0;
    // One per half: set when a piece moves on to the other half, waited for when a later piece
    // returns.
    uint32_t fences[2] = {};
};
UserRing g_ring;

// 0 draws, 1 skips, 2 has drawn the user picture instead.
int Filter(uint32_t primitive, uint32_t count, const uint8_t* data, uint32_t stride) {
    // Loaded once, so a SetDrawFilter on another thread cannot turn the pointer null between the
    // test and the call.
    const DrawFilter filter = g_filter.load();
    if (filter == nullptr) {
        return 0;
    }
    const int verdict = filter(State(), primitive, count, data, stride);
    if (verdict == 2) {
        // The third argument is the picture number. No corners are passed here, unlike in
        // DrawUserPicture.
        gpu::Renderer()->Draw(State(), gpu::USER_PICTURE_PRIMITIVE, 0, 0, nullptr);
    }
    return verdict == 0 ? 0 : verdict == 2 ? 2 : 1;
}

bool MakeRing() {
    if (g_ring.memory == 0) {
        g_ring.memory = memory::AllocateContiguous(USER_RING_BYTES, 0, 0xFFFFFFFF, 4096);
        g_ring.header = memory::AllocateSystem(20, 16);
        if (g_ring.memory == 0 || g_ring.header == 0) {
            LOG_FIRST_FEW(4, 3, "d3d: no guest memory for the user-vertex ring");
            return false;
        }
        // The second word is the vertex data's address; DrawPiece fills it in for each piece.
        const uint32_t words[5] = {1, 0, 0, 0, 0};
        guest::WriteBytes(g_ring.header, words, sizeof words);
    }
    // Tested again because the ring memory may exist without its header when the second allocation
    // failed.
    return g_ring.memory != 0 && g_ring.header != 0;
}

// Copies one piece (an optional first vertex, then `count` vertices) into the ring and draws it
// from stream 0.
void DrawPiece(uint32_t primitive, const uint8_t* first, const uint8_t* data, uint32_t count,
               uint32_t stride) {
    gpu::Backend* renderer = gpu::Renderer();
    const uint32_t vertices = count + (first ? 1 : 0);
    const uint32_t n = vertices * stride;
    const uint32_t padded = (n + 63) & ~63u;
    // A piece is never wrapped in the middle: when the padded size does not fit before the end, it
    // starts again at offset 0.
    const uint32_t start = g_ring.position + padded > USER_RING_BYTES ? 0 : g_ring.position;
    // The half that holds the last byte used, hence the minus one: at position 0x200000 that is
    // still half 0, and a 64-byte piece there ends in half 1. An unused ring counts as coming from
    // half 1, so its first piece also takes the crossing path.
    const uint32_t previous_half = g_ring.position == 0 ? 1 : (g_ring.position - 1) >> 21;
    const uint32_t new_half = (start + padded - 1) >> 21;
    if (previous_half != new_half) {
        // The fence follows the draws recorded so far, so it must be inserted before this piece is
        // drawn. The wait must come before the copy below overwrites the half being entered.
        g_ring.fences[previous_half] = renderer->InsertFence();
        renderer->BlockOnFence(g_ring.fences[new_half]);
    }
    uint8_t* to = guest::WritableBytes(g_ring.memory + start, n);
    if (to == nullptr) {
        return;
    }
    if (first != nullptr) {
        std::memcpy(to, first, stride);
        to += stride;
    }
    std::memcpy(to, data, uint64_t{count} * stride);
    g_ring.position = start + padded;
    // The header is shared by all pieces, so its address is rewritten before each draw.
    guest::Write32(g_ring.header + 4, memory::PhysicalAddress(g_ring.memory + start));
    gpu::DeviceState& state = State();
    // The guest's own stream 0 is put back after the draw, so later draws from vertex buffers do
    // not read the ring.
    const gpu::StreamSource saved = state.streams[0];
    state.streams[0] = {g_ring.header, stride};
    renderer->Draw(state, primitive, 0, vertices, nullptr);
    state.streams[0] = saved;
}

struct SplitRule {
    uint32_t least;   // vertices of one primitive
    uint32_t overlap; // vertices a piece shares with the one before
    uint32_t step;    // vertices a piece advances by, in whole units
    bool sharesFirst; // fans and polygons: every piece starts with vertex 0
};

bool SplitRuleOf(uint32_t primitive, SplitRule& rule) {
    switch (primitive) {
    case gpu::PRIMITIVE_POINT_LIST:
        rule = {1, 0, 1, false};
        return true;
    case gpu::PRIMITIVE_LINE_LIST:
        rule = {2, 0, 2, false};
        return true;
    case gpu::PRIMITIVE_LINE_STRIP:
        rule = {2, 1, 1, false};
        return true;
    case gpu::PRIMITIVE_TRIANGLE_LIST:
        rule = {3, 0, 3, false};
        return true;
    case gpu::PRIMITIVE_TRIANGLE_STRIP:
        // Pieces start at even vertices so that every triangle keeps its winding.
        rule = {3, 2, 2, false};
        return true;
    case gpu::PRIMITIVE_TRIANGLE_FAN:
    case gpu::PRIMITIVE_POLYGON:
        rule = {3, 1, 1, true};
        return true;
    case gpu::PRIMITIVE_QUAD_LIST:
        rule = {4, 0, 4, false};
        return true;
    case gpu::PRIMITIVE_QUAD_STRIP:
        rule = {4, 2, 2, false};
        return true;
    default:
        return false; // a line loop closes on its first vertex: it cannot be cut
    }
}

// A draw larger than half the ring, as pieces of whole primitives that each fit.
void DrawSplit(uint32_t primitive, uint32_t count, const uint8_t* data, uint32_t stride) {
    SplitRule rule{};
    // Vertices per piece, counting a repeated first vertex. The stride is not zero here, as
    // DrawUserVertices has turned that away.
    const uint32_t fit = USER_DRAW_MAX_BYTES / stride;
    // Room for one primitive and one step makes every full piece longer than its overlap, so the
    // loop below moves forward.
    if (!SplitRuleOf(primitive, rule) || fit < rule.least + rule.step) {
        LOG_FIRST_FEW(8, 3,
                      "d3d: a user-vertex draw of %u vertices of %u bytes (primitive %u) does not "
                      "fit the staging ring and cannot be split, skipped",
                      count, stride, primitive);
        return;
    }
    const uint8_t* first = rule.sharesFirst ? data : nullptr;
    const uint32_t room = rule.sharesFirst ? fit - 1 : fit;
    // The longest piece that ends on a whole unit. With 32-byte vertices fit is 65536: a triangle
    // list takes 65535 at a time, while a triangle strip takes 65536 and advances by 65534. A fan
    // takes 65535 plus vertex 0.
    const uint32_t full = rule.overlap + (room - rule.overlap) / rule.step * rule.step;
    const uint32_t least = rule.sharesFirst ? rule.least - 1 : rule.least;
    // Fans start at vertex 1 because vertex 0 is put before each piece. The subtraction cannot
    // wrap, since a piece takes no more than is left. After an exact fit just the overlap remains,
    // which is less than one primitive, and the loop ends.
    for (uint32_t at = rule.sharesFirst ? 1 : 0; count - at >= least;) {
        const uint32_t take = std::min(full, count - at);
        DrawPiece(primitive, first, data + uint64_t{at} * stride, take, stride);
        if (take < full) {
            break;
        }
        at += take - rule.overlap;
    }
}

// The draw hooks' common part: push buffer, state mirror, frame rule and filter; false when the
// draw is not made.
bool BeforeDraw(uint32_t primitive, uint32_t count, const uint8_t* data, uint32_t stride) {
    // Runs even when the draw is then skipped, so push-buffer handling does not depend on the
    // frame rule or the filter.
    SyncPushBuffer(DevicePut());
    SyncStateMirror();
    if (gpu::Renderer() == nullptr || !DrawAllowed()) {
        return false;
    }
    return Filter(primitive, count, data, stride) == 0;
}

} // namespace

void SetDrawFilter(DrawFilter filter) {
    g_filter.store(filter);
}

void DrawUserPicture(uint32_t picture, float x0, float y0, float x1, float y1) {
    // The lock is recursive, so a draw filter, which the hooks call with the lock held, may call
    // this.
    Guard guard(*gpu::D3DLock());
    gpu::Backend* renderer = gpu::Renderer();
    if (renderer == nullptr || !PictureAllowed()) {
        return;
    }
    SyncStateMirror();
    const float corners[4] = {x0, y0, x1, y1};
    uint16_t words[8];
    // The four floats travel bit for bit as eight 16-bit words in the index argument, two words to
    // each corner coordinate.
    std::memcpy(words, corners, sizeof words);
    renderer->Draw(State(), gpu::USER_PICTURE_PRIMITIVE, picture, 8, words);
}

void DrawUserVertices(uint32_t primitive, uint32_t count, const uint8_t* data, uint32_t stride) {
    if (stride == 0 || count == 0 || gpu::Renderer() == nullptr || !DrawAllowed()) {
        return;
    }
    // The filter sees the whole draw once, before any split, and not each piece.
    if (Filter(primitive, count, data, stride) != 0) {
        return;
    }
    SyncStateMirror();
    if (!MakeRing()) {
        return;
    }
    // The product is taken in 64 bits, as a large count and stride would wrap in 32 and pass for a
    // small draw.
    if (uint64_t{count} * stride <= USER_DRAW_MAX_BYTES) {
        DrawPiece(primitive, nullptr, data, count, stride);
    } else {
        DrawSplit(primitive, count, data, stride);
    }
}

void HookClear(X86Context& context, uint8_t*) {
    const uint32_t count = guest::Arg(context, 0);
    const uint32_t rects = guest::Arg(context, 1);
    const uint32_t flags = guest::Arg(context, 2);
    const uint32_t colour = guest::Arg(context, 3);
    const float z = guest::ArgFloat(context, 4);
    const uint32_t stencil = guest::Arg(context, 5);
    guest::Return(context, 0, 6);
    Guard guard(*gpu::D3DLock());
    gpu::Backend* renderer = gpu::Renderer();
    if (renderer == nullptr) {
        return;
    }
    const int32_t* host_rects = nullptr;
    if (count != 0 && rects != 0) {
        // A rectangle is 16 bytes. With a zero count or a null address the renderer gets no
        // rectangles at all.
        host_rects =
            reinterpret_cast<const int32_t*>(GuestInput("Clear", rects, uint64_t{count} * 16));
        if (host_rects == nullptr) {
            return;
        }
    }
    // Asked after the rectangles are checked, so a clear dropped for unreadable input is not
    // counted as a stray.
    if (!DrawAllowed()) {
        return;
    }
    renderer->Clear(State(), host_rects ? count : 0, host_rects, flags, colour, z, stencil);
}

void HookCopyRects(X86Context& context, uint8_t*) {
    const uint32_t source = guest::Arg(context, 0);
    const uint32_t rects = guest::Arg(context, 1);
    const uint32_t count = guest::Arg(context, 2);
    const uint32_t destination = guest::Arg(context, 3);
    const uint32_t points = guest::Arg(context, 4);
    guest::Return(context, 0, 5);
    Guard guard(*gpu::D3DLock());
    if (gpu::Backend* renderer = gpu::Renderer()) {
        // These calls just check that 16 bytes per rectangle and 8 per point can be read; the
        // renderer gets the guest addresses. The frame rule is not asked, so copies are also made
        // in frames not drawn.
        if ((rects != 0 && !GuestInput("CopyRects", rects, uint64_t{count} * 16)) ||
            (points != 0 && !GuestInput("CopyRects", points, uint64_t{count} * 8))) {
            return;
        }
        renderer->CopyRects(SurfaceRefOf(source), SurfaceRefOf(destination), count, rects, points);
    }
}

void HookDrawVertices(X86Context& context, uint8_t*) {
    const uint32_t primitive = guest::Arg(context, 0);
    const uint32_t start = guest::Arg(context, 1);
    const uint32_t count = guest::Arg(context, 2);
    guest::Return(context, 0, 3);
    Guard guard(*gpu::D3DLock());
    const gpu::StreamSource stream = State().streams[0];
    const uint8_t* data = nullptr;
    uint32_t stride = 0;
    // The vertex data is looked up for the filter alone; without one the work is skipped, and the
    // draw itself goes by `start`.
    if (stream.buffer != 0 && stream.stride != 0 && g_filter.load() != nullptr) {
        const uint32_t base = memory::PhysicalToVirtual(guest::ReadOr<uint32_t>(stream.buffer + 4));
        const uint64_t at = base + uint64_t{start} * stream.stride;
        // The 64-bit sum keeps an address past 4 GB from wrapping to a wrong one; the filter then
        // gets null and stride 0.
        if (at <= 0xFFFFFFFF) {
            data = guest::ReadableBytes(static_cast<uint32_t>(at), uint64_t{count} * stream.stride);
            stride = data ? stream.stride : 0;
        }
    }
    if (BeforeDraw(primitive, count, data, stride)) {
        gpu::Renderer()->Draw(State(), primitive, start, count, nullptr);
    }
}

void HookDrawIndexedVertices(X86Context& context, uint8_t*) {
    const uint32_t primitive = guest::Arg(context, 0);
    const uint32_t count = guest::Arg(context, 1);
    const uint32_t indices = guest::Arg(context, 2);
    guest::Return(context, 0, 3);
    Guard guard(*gpu::D3DLock());
    const uint16_t* host_indices = nullptr;
    if (indices != 0) {
        host_indices = reinterpret_cast<const uint16_t*>(
            GuestInput("DrawIndexedVertices", indices, uint64_t{count} * 2));
        if (host_indices == nullptr) {
            // The draw is dropped, but the push buffer is still synced as BeforeDraw would have
            // done.
            SyncPushBuffer(DevicePut());
            return;
        }
    }
    if (BeforeDraw(primitive, count, nullptr, 0)) {
        gpu::Renderer()->Draw(State(), primitive, 0, count, host_indices);
    }
}

void HookDrawVerticesUser(X86Context& context, uint8_t*) {
    const uint32_t primitive = guest::Arg(context, 0);
    const uint32_t count = guest::Arg(context, 1);
    const uint32_t data = guest::Arg(context, 2);
    const uint32_t stride = guest::Arg(context, 3);
    guest::Return(context, 0, 4);
    Guard guard(*gpu::D3DLock());
    // Done here because DrawUserVertices does not sync the push buffer itself, and before the test
    // so that an empty draw syncs it too.
    SyncPushBuffer(DevicePut());
    if (count == 0 || stride == 0) {
        return;
    }
    if (const uint8_t* vertices = GuestInput("DrawVerticesUser", data, uint64_t{count} * stride)) {
        DrawUserVertices(primitive, count, vertices, stride);
    }
}

} // namespace d3d
