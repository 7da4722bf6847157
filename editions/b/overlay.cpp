// Edition B's overlay copy: the overlay surface decoded to 32-bit pixels, its source rectangle
// scaled to the nearest pixel onto the back buffer's destination rectangle in the back buffer's
// own format, then the frame presented.

#include "editions/b/overlay.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "editions/b/host_hooks.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/d3d/hook_globals.h"
#include "runtime/gpu/texel_decode.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/gpu/write_stamps.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace edition_b {

namespace {

// Right and bottom exclusive.
struct Rect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    int64_t Width() const { return right - left; }
    int64_t Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

// The rectangle at `address` (the whole surface for 0) clipped to the surface; an unreadable
// one is empty.
Rect clippedRect(uint32_t address, uint32_t width, uint32_t height) {
    int32_t words[4] = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    if (address != 0 && !guest::ReadBytes(address, words, sizeof words)) {
        return {};
    }
    return {std::max<int64_t>(words[0], 0), std::max<int64_t>(words[1], 0),
            std::min<int64_t>(words[2], width), std::min<int64_t>(words[3], height)};
}

bool sixteenBits(uint32_t format) {
    return format == 0x10 || format == 0x11 || format == 0x1C;
}

// How the back buffer stores a pixel.
enum class Store { R5G6B5, X1R5G5B5, B8G8R8 };

Store storeFor(uint32_t format) {
    if (format == 0x11) {
        return Store::R5G6B5;
    }
    return sixteenBits(format) ? Store::X1R5G5B5 : Store::B8G8R8;
}

template <Store STORE>
void storePixel(const uint8_t* bgra, uint8_t* out) {
    uint32_t pixel;
    std::memcpy(&pixel, bgra, 4);
    if constexpr (STORE == Store::B8G8R8) {
        pixel |= 0xFF000000u;
        std::memcpy(out, &pixel, 4);
    } else {
        const uint32_t b = pixel & 0xFF, g = (pixel >> 8) & 0xFF, r = (pixel >> 16) & 0xFF;
        const uint16_t stored =
            STORE == Store::R5G6B5
                ? static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                : static_cast<uint16_t>(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
        std::memcpy(out, &stored, 2);
    }
}

// The bytes of a linear surface's rows, its last row as far as its last pixel.
uint64_t rowBytes(const gpu::TextureDesc& surface, uint64_t pixel) {
    return std::max(uint64_t{surface.pitch} * surface.height,
                    uint64_t{surface.pitch} * (surface.height - 1) + pixel * surface.width);
}

uint64_t backPixelBytes(const gpu::TextureDesc& back) {
    return sixteenBits(back.format) ? 2 : 4;
}

// The back buffer's pixels for writing; null when any of it is not committed.
uint8_t* backBufferRows(const gpu::TextureDesc& back) {
    if (!back.linear) {
        return nullptr;
    }
    return guest::WritableBytes(back.data, rowBytes(back, backPixelBytes(back)));
}

// `count` consecutive pixels of one row (the same width on both sides).
template <Store STORE>
inline void copyRow(const uint8_t* __restrict source, size_t count, uint8_t* __restrict out) {
    constexpr size_t BYTES = STORE == Store::B8G8R8 ? 4 : 2;
    for (size_t x = 0; x < count; ++x) {
        storePixel<STORE>(source + 4 * x, out + BYTES * x);
    }
}

// Built for the wider vector units too: the 16-bit stores narrow each pixel, which the base
// instruction set does only a few lanes at a time.
__attribute__((target_clones("avx2", "default"))) void copyRow(Store store, const uint8_t* source,
                                                               size_t count, uint8_t* out) {
    switch (store) {
    case Store::R5G6B5:
        return copyRow<Store::R5G6B5>(source, count, out);
    case Store::X1R5G5B5:
        return copyRow<Store::X1R5G5B5>(source, count, out);
    case Store::B8G8R8:
        return copyRow<Store::B8G8R8>(source, count, out);
    }
}

// `count` pixels of one row, each from `columns` (byte offsets into `source`).
template <Store STORE>
void scaleRow(const uint8_t* source, const uint64_t* columns, size_t count, uint8_t* out) {
    constexpr size_t BYTES = STORE == Store::B8G8R8 ? 4 : 2;
    for (size_t x = 0; x < count; ++x) {
        storePixel<STORE>(source + columns[x], out + BYTES * x);
    }
}

// Source column offsets of each destination column, kept for the process; under the D3D lock.
std::vector<uint64_t> g_columns;

// Nearest-pixel scaling of `from` in the 32-bit pixels onto `to` in the back buffer.
template <Store STORE>
void scale(const uint8_t* pixels, uint64_t pixel_pitch, const Rect& from,
           const gpu::TextureDesc& back, uint8_t* rows, const Rect& to) {
    constexpr uint64_t BYTES = STORE == Store::B8G8R8 ? 4 : 2;
    const uint64_t* columns = nullptr;
    if (from.Width() != to.Width()) {
        g_columns.resize(static_cast<size_t>(to.Width()));
        for (int64_t x = 0; x < to.Width(); ++x) {
            g_columns[static_cast<size_t>(x)] =
                static_cast<uint64_t>(from.Width() * x / to.Width()) * 4;
        }
        columns = g_columns.data();
    }
    for (int64_t y = 0; y < to.Height(); ++y) {
        const int64_t row = from.top + from.Height() * y / to.Height();
        const uint8_t* source = pixels + static_cast<uint64_t>(row) * pixel_pitch +
                                static_cast<uint64_t>(from.left) * 4;
        uint8_t* out = rows + static_cast<uint64_t>(to.top + y) * back.pitch +
                       static_cast<uint64_t>(to.left) * BYTES;
        if (columns == nullptr) {
            copyRow(STORE, source, static_cast<size_t>(to.Width()), out);
        } else {
            scaleRow<STORE>(source, columns, static_cast<size_t>(to.Width()), out);
        }
    }
}

void scale(const uint8_t* pixels, uint64_t pixel_pitch, const Rect& from,
           const gpu::TextureDesc& back, uint8_t* rows, const Rect& to) {
    switch (storeFor(back.format)) {
    case Store::R5G6B5:
        return scale<Store::R5G6B5>(pixels, pixel_pitch, from, back, rows, to);
    case Store::X1R5G5B5:
        return scale<Store::X1R5G5B5>(pixels, pixel_pitch, from, back, rows, to);
    case Store::B8G8R8:
        return scale<Store::B8G8R8>(pixels, pixel_pitch, from, back, rows, to);
    }
}

// The surface's own pixels when they are B, G, R bytes already (linear A8R8G8B8 and X8R8G8B8;
// the alpha byte is never stored) and do not overlap the back buffer; else null.
const uint8_t* pixelsInPlace(const gpu::TextureDesc& source, const gpu::TextureDesc& back,
                             const uint8_t* back_rows) {
    if (!source.linear || (source.format != 0x12 && source.format != 0x1E) || source.width == 0 ||
        source.height == 0) {
        return nullptr;
    }
    const uint64_t bytes = rowBytes(source, 4);
    const uint8_t* pixels = guest::ReadableBytes(source.data, bytes);
    const uint64_t back_bytes = rowBytes(back, backPixelBytes(back));
    if (pixels == nullptr || (pixels < back_rows + back_bytes && back_rows < pixels + bytes)) {
        return nullptr;
    }
    return pixels;
}

// The decoded overlay surface, kept for the process; under the D3D lock.
std::vector<uint8_t> g_pixels;

// Steps up to the copy, under the D3D lock. The back buffer's header for the stamp and the
// present, or 0 when there is nothing to show.
uint32_t copyOverlay(uint32_t surface, uint32_t source_rect, uint32_t dest_rect) {
    uint32_t back_header = 0;
    const uint32_t device = guest::ReadOr<uint32_t>(DEVICE_WORD);
    if (device != 0) {
        uint32_t from = 0;
        if (guest::Read(device + DEVICE_OVERLAY_FROM, from)) {
            guest::Write(device + DEVICE_OVERLAY_TO, from);
        }
        back_header = guest::ReadOr<uint32_t>(device + DEVICE_BACK_BUFFER);
    }
    gpu::TextureDesc source, back;
    uint8_t* rows = nullptr;
    if (gpu::DecodeTextureHeader(surface, source) && gpu::DecodeTextureHeader(back_header, back)) {
        rows = backBufferRows(back);
    }
    if (rows == nullptr) {
        LOG_FIRST_FEW(4, 1, "overlay: surface %08X or back buffer %08X not described", surface,
                      back_header);
        return 0;
    }
    // Only formats that decode to B, G, R, A pixels have any to show.
    const gpu::FormatInfo& info = gpu::GetFormatInfo(source.format);
    const uint8_t* pixels = pixelsInPlace(source, back, rows);
    uint64_t pixel_pitch = source.pitch;
    if (pixels == nullptr) {
        uint32_t decoded_pitch = 0;
        if (info.compressed || info.depth ||
            !gpu::DecodeTexels(source, 0, 0, gpu::TextureBytes(source), nullptr, g_pixels,
                               decoded_pitch)) {
            return back_header;
        }
        pixels = g_pixels.data();
        pixel_pitch = decoded_pitch;
    }
    LOG_FIRST_FEW(1, 1, "overlay: shown on the frame buffer, %ux%u format %X onto %ux%u format %X",
                  source.width, source.height, source.format, back.width, back.height, back.format);
    const Rect from = clippedRect(source_rect, source.width, source.height);
    const Rect to = clippedRect(dest_rect, back.width, back.height);
    if (!from.Empty() && !to.Empty()) {
        scale(pixels, pixel_pitch, from, back, rows, to);
    }
    return back_header;
}

} // namespace

} // namespace edition_b

extern "C" {

// (surface, source rectangle or 0, destination rectangle or 0, and two more)
void sub_001DEAE0(X86Context& context, uint8_t*) {
    const uint32_t surface = guest::Arg(context, 0);
    const uint32_t source_rect = guest::Arg(context, 1);
    const uint32_t dest_rect = guest::Arg(context, 2);
    uint32_t back_header;
    {
        std::lock_guard hold(*gpu::D3DLock());
        back_header = edition_b::copyOverlay(surface, source_rect, dest_rect);
        if (back_header != 0) {
            gpu::StampCpuWrite(back_header);
        }
    }
    if (back_header != 0) {
        const uint32_t flags = 0;
        X86Context::callGuest(context, edition_b::OVERLAY_PRESENT, &flags, 1);
    }
    guest::Return(context, 0, 5);
}

} // extern "C"
