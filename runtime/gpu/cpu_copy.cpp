/*
 * Copies rectangles between guest surfaces element by element, an element being a pixel or, in
 * compressed formats, a block of 4 x 4 pixels. Both headers are decoded, the formats compared, and
 * the surfaces and argument arrays checked against guest memory before the first byte is written.
 * Each rectangle is then clipped to both surfaces, and Side::Offset finds every element in its
 * surface's own layout.
 */
#include "runtime/gpu/cpu_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/gpu/swizzle.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/gpu/write_stamps.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace {

// One side of the copy in element units.
struct Side {
    TextureDesc desc;
    const FormatInfo* info = nullptr;
    uint8_t* bytes = nullptr;
    int64_t width = 0, height = 0; // in elements
    std::vector<uint32_t> xs, ys;  // swizzle deposit tables
    uint32_t element = 0;

    // Needs element, width and, for swizzled surfaces, both tables to be set. The position must
    // lie inside the surface, as the tables are indexed without a check.
    uint64_t Offset(int64_t column, int64_t row) const {
        if (info->compressed) {
            return (uint64_t(row) * uint64_t(width) + uint64_t(column)) * element;
        }
        if (desc.linear) {
            return uint64_t(row) * desc.pitch + uint64_t(column) * element;
        }
        // The tables spread the bits of column and row over separate positions, so OR joins them
        // into one element index.
        return uint64_t(xs[column] | ys[row]) * element;
    }
    // Bytes an element address can reach, to be checked against guest memory.
    uint64_t Extent() const {
        if (width == 0 || height == 0) {
            return 0;
        }
        // The end of the last element bounds the surface: 4 x 2 blocks of 16 bytes give (1 * 4 +
        // 3) * 16 + 16 = 128. Empty surfaces are answered above, since width - 1 would be
        // negative.
        return Offset(width - 1, height - 1) + element;
    }
};

bool Prepare(const SurfaceRef& ref, Side& side) {
    if (ref.header == 0 || !DecodeTextureHeader(ref.header, side.desc)) {
        return false;
    }
    side.info = &GetFormatInfo(side.desc.format);
    return true;
}

int64_t FloorDiv(int64_t v, int64_t u) {
    // Plain division rounds toward zero; this rounds down, so -5 over 4 gives -2, not -1. The
    // divisor must be positive.
    return v >= 0 ? v / u : -((-v + u - 1) / u);
}
int64_t CeilDiv(int64_t v, int64_t u) {
    return -FloorDiv(-v, u);
}

} // namespace

bool CopyRectsOnCpu(const SurfaceRef& source, const SurfaceRef& destination, uint32_t rect_count,
                    uint32_t rects, uint32_t points) {
    Side src, dst;
    if (!Prepare(source, src) || !Prepare(destination, dst)) {
        return false;
    }
    if (src.info->compressed != dst.info->compressed) {
        return false;
    }
    int64_t unit = 1;
    if (src.info->compressed) {
        if (src.desc.format != dst.desc.format || src.info->bitsPerPixel < 8) {
            return false;
        }
        unit = 4;
        src.element = dst.element = src.info->bitsPerPixel;
    } else {
        // Uncompressed formats may differ as long as their pixels have the same size, since bytes
        // are moved without conversion. Pixels smaller than a byte cannot be addressed here.
        if (src.info->bitsPerPixel < 8 || src.info->bitsPerPixel != dst.info->bitsPerPixel) {
            return false;
        }
        src.element = dst.element = src.info->bitsPerPixel / 8;
    }
    for (Side* side : {&src, &dst}) {
        // Partial blocks at the edge count as whole ones: a compressed width of 10 is 3 blocks.
        side->width = CeilDiv(side->desc.width, unit);
        side->height = CeilDiv(side->desc.height, unit);
        if (!side->info->compressed && !side->desc.linear) {
            const SwizzleMasks masks = MakeSwizzleMasks(side->desc.width, side->desc.height, 1);
            BuildDepositTable(side->desc.width, masks.x, side->xs);
            BuildDepositTable(side->desc.height, masks.y, side->ys);
        }
        // Extent uses the sizes and tables set just above, so this check has to come after them.
        side->bytes = guest::WritableBytes(side->desc.data, side->Extent());
        if (side->bytes == nullptr) {
            LOG_FIRST_FEW(8, 3, "gpu: surface copy would reach outside guest memory at %08X",
                          side->desc.data);
            return false;
        }
    }

    // An array address with a count of 0 still means one copy, of the whole source. Without an
    // array only one rectangle, and at most one point, is used.
    const uint32_t n = rects != 0 ? std::max(1u, rect_count) : 1;
    const uint8_t* rect_bytes =
        rects != 0 ? guest::ReadableBytes(rects, uint64_t{n} * 16) : nullptr;
    const uint8_t* point_bytes =
        points != 0 ? guest::ReadableBytes(points, uint64_t{n} * 8) : nullptr;
    if ((rects != 0 && rect_bytes == nullptr) || (points != 0 && point_bytes == nullptr)) {
        LOG_FIRST_FEW(8, 3,
                      "gpu: surface copy of %u rectangles at %08X / points %08X outside "
                      "guest memory, skipped",
                      n, rects, points);
        return false;
    }

    for (uint32_t i = 0; i < n; ++i) {
        int32_t r[4] = {0, 0, int32_t(src.desc.width), int32_t(src.desc.height)};
        if (rect_bytes != nullptr && rect_count != 0) {
            std::memcpy(r, rect_bytes + uint64_t{i} * 16, 16);
        }
        int32_t p[2] = {r[0], r[1]};
        if (point_bytes != nullptr) {
            std::memcpy(p, point_bytes + uint64_t{i} * 8, 8);
        }
        const int64_t left = int64_t(r[0]) / unit, top = int64_t(r[1]) / unit;
        const int64_t row_begin = std::max<int64_t>(0, top);
        const int64_t row_end = std::min(src.height, CeilDiv(r[3], unit));
        const int64_t col_begin = std::max<int64_t>(0, left);
        const int64_t col_end = std::min(src.width, CeilDiv(r[2], unit));
        // The shift is taken from the unclipped corner, so clipping does not move the rest: left
        // -2 with destination x 10 gives dx = 12, and column 0 lands at 12.
        const int64_t dy = int64_t(p[1]) / unit - top;
        const int64_t dx = int64_t(p[0]) / unit - left;
        for (int64_t row = row_begin; row < row_end; ++row) {
            const int64_t to_row = row + dy;
            if (to_row < 0 || to_row >= dst.height) {
                continue;
            }
            for (int64_t col = col_begin; col < col_end; ++col) {
                const int64_t to_col = col + dx;
                if (to_col < 0 || to_col >= dst.width) {
                    continue;
                }
                // Both surfaces may share memory, where memcpy would not be allowed.
                std::memmove(dst.bytes + dst.Offset(to_col, to_row),
                             src.bytes + src.Offset(col, row), src.element);
            }
        }
    }
    // The stamp is set even when clipping left nothing to copy.
    StampCpuWrite(destination.header);
    return true;
}

} // namespace gpu
