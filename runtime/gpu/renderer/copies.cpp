// Rectangle copies between surfaces: on the GPU between two targets at the render scale when
// the source holds what the GPU drew, else on the CPU in guest memory.

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/gpu/cpu_copy.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/threaded_counters.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

// Chooses where the copy runs. If the source has a target of matching size that the GPU has drawn,
// the textures are copied at host resolution; otherwise guest memory is copied and the
// destination's texture, if there is one, is brought up to date. rects and points are guest
// addresses, and 0 means not given.
void D3D12Backend::CopyRects(const SurfaceRef& source, const SurfaceRef& destination,
                             uint32_t rect_count, uint32_t rects, uint32_t points) {
    if (!m_ready) {
        return;
    }
    const uint64_t start = SteadyNs();
    ++m_sync_counters.copies;
    TargetRecord* from = nullptr;
    const char* kind = "memory";
    if (source.header != 0) {
        TargetCache::Lookup l = LookUpTarget(source, TARGET_COLOUR);
        if (l.entry && l.sameSize) {
            m_target_cache.MarkUsed(l.address, m_frames.FrameIndex());
            from = l.entry;
            // An idle target has a texture but no GPU drawing in it, so the copy goes through
            // guest memory; the word itself serves only the capture log.
            kind = from->drawnByGpu ? "target" : "idle target";
        }
    }
    if (Capturing()) {
        m_capture.Line("%04u copy %08X %s to %08X\n", m_capture.TakeEvent(), source.data, kind,
                       destination.data);
    }
    if (from && from->drawnByGpu) {
        TargetRecord* to = FindOrMakeTarget(destination, TARGET_COLOUR);
        if (to && to != from) {
            Transition(*from->resource, from->state, d3d::RESOURCE_STATE_COPY_SOURCE);
            Transition(*to->resource, to->state, d3d::RESOURCE_STATE_COPY_DEST);
            // One factor turns guest coordinates into host ones: with a 640-wide guest target held
            // at 1280, it is 2, and a rectangle from (10,20) to (110,70) becomes (20,40) to
            // (220,140).
            const float s = static_cast<float>(to->hostWidth) / static_cast<float>(to->guestWidth);
            const auto scaled = [s](uint32_t v) {
                // The cap keeps the conversion defined, since a product beyond the range of
                // uint32_t may not be cast to it.
                return static_cast<uint32_t>(std::min(static_cast<double>(v) * s, 4294967295.0));
            };
            // The arrays are read only where they are readable, whole.
            const bool with_rects = rects != 0 && rect_count != 0;
            // A rectangle takes 16 bytes and a point 8. The sizes are computed in 64 bits so that
            // a large count cannot wrap to a small one.
            const uint8_t* rect_bytes =
                with_rects ? guest::ReadableBytes(rects, uint64_t{rect_count} * 16) : nullptr;
            const uint8_t* point_bytes =
                with_rects && points != 0 ? guest::ReadableBytes(points, uint64_t{rect_count} * 8)
                                          : nullptr;
            const auto copy = [&](d3d::Box box, uint32_t x, uint32_t y) {
                // Empty boxes and positions outside the destination are dropped first, which also
                // keeps the subtractions below from wrapping.
                if (box.left >= box.right || box.top >= box.bottom || x >= to->hostWidth ||
                    y >= to->hostHeight) {
                    return;
                }
                // Trims the box to the room left in the destination: with left 100, x 1200 and a
                // width of 1280, right is at most 180.
                box.right = std::min(box.right, box.left + to->hostWidth - x);
                box.bottom = std::min(box.bottom, box.top + to->hostHeight - y);
                // A box needs back above front, or Direct3D 12 treats it as empty and copies
                // nothing.
                box.back = 1;
                m_list->CopyTextureRegion(
                    d3d::TextureCopyLocation::Subresource(to->resource.get()), x, y, 0,
                    d3d::TextureCopyLocation::Subresource(from->resource.get()), &box);
            };
            if (!with_rects) {
                // Without rectangles, the area common to both textures is copied from corner to
                // corner.
                d3d::Box box;
                box.right = std::min(from->hostWidth, to->hostWidth);
                box.bottom = std::min(from->hostHeight, to->hostHeight);
                copy(box, 0, 0);
            } else if (rect_bytes != nullptr && (points == 0 || point_bytes != nullptr)) {
                for (uint32_t i = 0; i < rect_count; ++i) {
                    uint32_t r[4];
                    std::memcpy(r, rect_bytes + uint64_t{i} * 16, 16);
                    d3d::Box box;
                    box.left = scaled(r[0]);
                    box.top = scaled(r[1]);
                    // Only the far edges are limited to the source. A rectangle starting beyond
                    // them ends up with left at or past right, and copy drops it.
                    box.right = std::min(scaled(r[2]), from->hostWidth);
                    box.bottom = std::min(scaled(r[3]), from->hostHeight);
                    // Without points, the rectangle lands at the position it came from.
                    uint32_t x = box.left, y = box.top;
                    if (point_bytes != nullptr) {
                        uint32_t p[2];
                        std::memcpy(p, point_bytes + uint64_t{i} * 8, 8);
                        x = scaled(p[0]);
                        y = scaled(p[1]);
                    }
                    copy(box, x, y);
                }
            } else {
                LOG_FIRST_FEW(8, 1, "d3d12: CopyRects %08X to %08X skipped: rectangles unreadable",
                              source.data, destination.data);
            }
            // The newest pixels are now in the destination's texture, so a later copy from it
            // takes the GPU path too.
            to->drawnByGpu = true;
            ForgetBoundTargets();
            if (Capturing()) {
                char name[32];
                std::snprintf(name, sizeof name, "%04u_copy_%08X", m_capture.EventNumber(),
                              to->address);
                CaptureTarget(*to, name);
            }
        }
    } else if (!CopyRectsOnCpu(source, destination, rect_count, rects, points)) {
        LOG_FIRST_FEW(8, 1, "d3d12: CopyRects %08X to %08X skipped", source.data, destination.data);
    } else if (destination.header != 0) {
        // The CPU copy changed guest memory only. An existing texture for the destination is
        // reloaded from it, or later draws would still see the old pixels.
        TargetCache::Lookup l = LookUpTarget(destination, TARGET_COLOUR);
        if (l.entry && l.sameSize) {
            m_target_cache.MarkUsed(l.address, m_frames.FrameIndex());
            UploadCpuPixels(*l.entry, destination);
        }
    }
    m_counters.copyNs += SteadyNs() - start;
}

} // namespace gpu
