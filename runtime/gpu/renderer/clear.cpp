/*
 * Clears the current colour target, depth target or both within a list of rectangles, or within
 * the viewport when no list is given. Clear picks the targets from the flags, and ClearArea works
 * out the host rectangles for each one separately because their sizes may differ. Each target is
 * put in the state its clear needs before the command is recorded, then marked as drawn by the
 * GPU. Calls made before the backend is ready do nothing.
 */
#include <vector>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/clock.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/host_rect.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// The rectangles to clear in the record's host pixels: the given ones, or the viewport when
// none are given. Rectangles left empty by the clamp are dropped.
std::vector<d3d::Rect> ClearArea(const DeviceState& state, const TargetRecord& record,
                                 uint32_t rect_count, const int32_t* rects) {
    std::vector<d3d::Rect> out;
    const auto add = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        const d3d::Rect r = ScaleToHost(x1, y1, x2, y2, record.guestWidth, record.guestHeight,
                                        record.hostWidth, record.hostHeight);
        if (!IsEmpty(r)) {
            out.push_back(r);
        }
    };
    // Four integers make one rectangle, as x1, y1, x2, y2. When rectangles are given but all are
    // dropped, the result stays empty and does not fall back to the viewport.
    if (rects && rect_count) {
        for (uint32_t i = 0; i < rect_count; ++i) {
            add(rects[i * 4], rects[i * 4 + 1], rects[i * 4 + 2], rects[i * 4 + 3]);
        }
    } else {
        const Viewport& v = state.viewport;
        add(static_cast<int32_t>(v.x), static_cast<int32_t>(v.y),
            static_cast<int32_t>(v.x + v.width), static_cast<int32_t>(v.y + v.height));
    }
    return out;
}

} // namespace

void D3D12Backend::Clear(const DeviceState& state, uint32_t rect_count, const int32_t* rects,
                         uint32_t flags, uint32_t colour, float z, uint32_t stencil) {
    if (!m_ready) {
        return;
    }
    const uint64_t start = NowNs();
    if (Capturing()) {
        CaptureTargetPair(state.colourTarget.header, state.colourTarget.data);
        m_capture.Line("%04u clear rt %08X ds %08X flags %X color %08X z %.3f\n",
                       m_capture.TakeEvent(), state.colourTarget.data, state.depthTarget.data,
                       flags, colour, z);
    }
    // Bits 0xF0 select colour and bits 3 select depth and stencil, so flags 0xF3 clear both while
    // 0x01 leaves the colour target untouched.
    TargetRecord* colour_record =
        (flags & 0xF0) ? FindOrMakeTarget(state.colourTarget, TARGET_COLOUR) : nullptr;
    TargetRecord* depth_record =
        (flags & 3) ? FindOrMakeTarget(state.depthTarget, TARGET_DEPTH) : nullptr;
    if (colour_record) {
        // Pixels the CPU wrote must reach the texture before the clear, as the rectangles may
        // cover only part of it and the rest has to show them.
        if (CpuWroteOverTarget(*colour_record)) {
            UploadCpuPixels(*colour_record, state.colourTarget);
        }
        const std::vector<d3d::Rect> area = ClearArea(state, *colour_record, rect_count, rects);
        // An empty list must not reach the clear: Direct3D 12 takes zero rectangles to mean the
        // whole view.
        if (!area.empty()) {
            Transition(*colour_record->resource, colour_record->state,
                       d3d::RESOURCE_STATE_RENDER_TARGET);
            // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000
            // gives red 1.0 and alpha 128 / 255, about 0.5.
            const float rgba[4] = {static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                                   static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                                   static_cast<float>(colour & 0xFF) / 255.0f,
                                   static_cast<float>(colour >> 24) / 255.0f};
            m_list->ClearRenderTargetView(ColourView(*colour_record), rgba,
                                          static_cast<uint32_t>(area.size()), area.data());
            colour_record->drawnByGpu = true;
        }
    }
    if (depth_record) {
        const std::vector<d3d::Rect> area = ClearArea(state, *depth_record, rect_count, rects);
        if (!area.empty()) {
            Transition(*depth_record->resource, depth_record->state,
                       d3d::RESOURCE_STATE_DEPTH_WRITE);
            // Bit 1 for depth and bit 2 for stencil have the same values as the Direct3D 12 clear
            // flags, so they pass through unchanged. Only the low 8 bits of the stencil value are
            // used.
            m_list->ClearDepthStencilView(DepthView(*depth_record), flags & 3, z,
                                          static_cast<uint8_t>(stencil),
                                          static_cast<uint32_t>(area.size()), area.data());
            depth_record->drawnByGpu = true;
        }
    }
    m_counters.clears += 1;
    m_counters.clearNs += NowNs() - start;
}

} // namespace gpu
