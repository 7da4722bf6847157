// Read-backs: what the GPU drew into a target, written into the guest surface the title reads.

#include <cstring>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/threaded_counters.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

// Targets unused for longer are not read back: the title cannot be waiting for them.
constexpr uint64_t RECENT_FRAMES = 8;

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops the rest without rounding:
// 0xFF8040C0 becomes 0x8218. Alpha is lost.
uint32_t Pack565(uint32_t bgra) {
    return ((bgra >> 8) & 0xF800) | ((bgra >> 5) & 0x07E0) | ((bgra >> 3) & 0x001F);
}
// Alpha keeps only its top bit, so 0x80 and above become 1 and anything lower 0: 0x80FF0000
// becomes 0xFC00.
uint32_t Pack1555(uint32_t bgra) {
    return ((bgra >> 16) & 0x8000) | ((bgra >> 9) & 0x7C00) | ((bgra >> 6) & 0x03E0) |
           ((bgra >> 3) & 0x001F);
}
// Keeps the top four bits of each channel: 0xFF8040C0 becomes 0xF84C.
uint32_t Pack4444(uint32_t bgra) {
    return ((bgra >> 16) & 0xF000) | ((bgra >> 12) & 0x0F00) | ((bgra >> 8) & 0x00F0) |
           ((bgra >> 4) & 0x000F);
}

using Packer = uint32_t (*)(uint32_t);

// How the guest stores a pixel of a colour format: 4 bytes as they are, or 2 packed.
bool GuestPixelWriter(uint32_t code, uint32_t& bytes, Packer& pack) {
    switch (code) {
    case 0x05: // R5G6B5
    case 0x11:
        bytes = 2;
        pack = Pack565;
        return true;
    case 0x02: // A1R5G5B5, X1R5G5B5
    case 0x03:
    case 0x10:
    case 0x1C:
        bytes = 2;
        pack = Pack1555;
        return true;
    case 0x04: // A4R4G4B4
    case 0x1D:
        bytes = 2;
        pack = Pack4444;
        return true;
    default:
        break;
    }
    // Any other code is accepted only as an uncompressed 32-bit colour format, where a null packer
    // means rows are copied unchanged. On false the outputs are not set.
    const FormatInfo& info = GetFormatInfo(code);
    if (info.bitsPerPixel == 32 && !info.depth && !info.compressed) {
        bytes = 4;
        pack = nullptr;
        return true;
    }
    return false;
}

} // namespace

// Gives the layout that read-backs later write in, so a wrong pitch here would skew every row in
// guest memory.
void GuestLayout(const SurfaceRef& ref, uint32_t width, uint32_t& format, uint32_t& pitch) {
    format = (ref.format >> 8) & 0xFF;
    if (ref.size != 0) {
        // The top byte of the size word holds the pitch in units of 64 bytes, less one: 0x27 means
        // 40 units, or 2560 bytes, a row of 640 four-byte pixels.
        pitch = ((ref.size >> 24) + 1) * 64;
        return;
    }
    const uint32_t bits = GetFormatInfo(format).bitsPerPixel;
    // Rounds up to a multiple of 64: 100 pixels of 16 bits take 200 bytes and get a pitch of 256.
    // The product is formed in 64 bits so a large width cannot overflow it.
    pitch = static_cast<uint32_t>((uint64_t{width} * bits / 8 + 63) & ~uint64_t{63});
}

bool D3D12Backend::TargetIsRecent(uint32_t address) const {
    return m_target_cache.UsedWithin(address, m_frames.FrameIndex(), RECENT_FRAMES);
}

// Takes four-byte BGRA pixels and stores them in the guest's format. Every check comes before the
// first write, so false means guest memory was left untouched.
bool D3D12Backend::WriteGuestPixels(uint32_t address, uint32_t guest_format, uint32_t guest_pitch,
                                    const uint8_t* pixels, uint32_t source_pitch, uint32_t width,
                                    uint32_t height) {
    uint32_t bytes = 0;
    Packer pack = nullptr;
    if (!GuestPixelWriter(guest_format, bytes, pack)) {
        LOG_FIRST_FEW(8, 1, "d3d12: read-back of %08X skipped: format %02X is not a colour format",
                      address, guest_format);
        return false;
    }
    // Never more than the surface: pitch x height bytes, and no row past its pitch.
    const uint64_t row_bytes = std::min<uint64_t>(uint64_t{width} * bytes, guest_pitch);
    // A pitch too short for the width cuts columns off: 640 two-byte pixels with a pitch of 1024
    // write only 512 per row.
    const uint32_t columns = static_cast<uint32_t>(row_bytes / bytes);
    if (height == 0 || columns == 0) {
        return false;
    }
    // The last row counts only its pixels, not its padding, so a surface that ends right at the
    // edge of writable memory is not refused. With pitch 2560, height 480 and rows of 2400 bytes
    // the span is 1228640.
    const uint64_t span = uint64_t{guest_pitch} * (height - 1) + row_bytes;
    uint8_t* guest = guest::WritableBytes(address, span);
    if (guest == nullptr) {
        LOG_FIRST_FEW(8, 1, "d3d12: read-back of %08X skipped: %llu bytes there are not writable",
                      address, static_cast<unsigned long long>(span));
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* from = pixels + uint64_t{y} * source_pitch;
        uint8_t* to = guest + uint64_t{y} * guest_pitch;
        if (pack == nullptr) {
            std::memcpy(to, from, row_bytes);
            continue;
        }
        for (uint32_t x = 0; x < columns; ++x) {
            uint32_t bgra;
            std::memcpy(&bgra, from + uint64_t{x} * 4, 4);
            const uint16_t packed = static_cast<uint16_t>(pack(bgra));
            std::memcpy(to + uint64_t{x} * 2, &packed, 2);
        }
    }
    return true;
}

// Records a blit of the source into a BGRA texture of the given size and leaves that texture ready
// to copy from; nothing is submitted here. A reused texture must already have the wanted size,
// since that is not checked. Null means nothing was recorded. The counter includes failed
// attempts.
d3d::Ref<d3d::Resource> D3D12Backend::ResolveToGuestSize(d3d::Resource& source, uint32_t& state,
                                                         uint32_t view_format, uint32_t width,
                                                         uint32_t height,
                                                         d3d::Ref<d3d::Resource> reuse,
                                                         uint32_t* reuse_state, float brightness) {
    ++m_counters.shrinks;
    if (width == 0 || height == 0 || m_target_cache.FreeViews(TARGET_COLOUR) == 0) {
        return nullptr;
    }
    uint32_t local_state = d3d::RESOURCE_STATE_RENDER_TARGET;
    // A reused texture has its state tracked in the caller's variable. A new one starts in the
    // local variable, whose initial value matches the state it is created in.
    uint32_t& target_state = reuse && reuse_state != nullptr ? *reuse_state : local_state;
    d3d::Ref<d3d::Resource> texture = std::move(reuse);
    if (texture) {
        Transition(*texture, target_state, d3d::RESOURCE_STATE_RENDER_TARGET);
    } else {
        d3d::ClearValue clear;
        clear.format = d3d::FORMAT_B8G8R8A8_UNORM;
        if (d3d::Failed(m_device->CreateCommittedResource(
                d3d::HeapType::Default,
                d3d::ResourceDesc::Tex2D(d3d::FORMAT_B8G8R8A8_UNORM, width, height, 1, 1,
                                         d3d::RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                d3d::RESOURCE_STATE_RENDER_TARGET, &clear, texture))) {
            return nullptr;
        }
    }
    // The last free colour view is borrowed: it stays in the free list.
    const d3d::CpuDescriptorHandle rtv = ColourViewAt(m_target_cache.LendColourView());
    // D3D12 reads a render target view when OMSetRenderTargets is recorded, so the borrowed slot
    // can be overwritten afterwards without affecting this blit.
    m_device->CreateRenderTargetView(texture.get(), rtv);
    Transition(source, state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    m_list->OMSetRenderTargets(1, &rtv, nullptr);
    ForgetBoundTargets();
    const d3d::Viewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    const d3d::Rect scissor{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    m_list->RSSetViewports(1, &viewport);
    m_list->RSSetScissorRects(1, &scissor);
    BlitOptions options;
    // Alpha has to survive the blit because the guest formats with an alpha channel store it.
    options.keepAlpha = true;
    options.brightness = brightness;
    const float uv[4] = {0, 0, 1, 1};
    DrawBlit(source, view_format, uv, options);
    Transition(*texture, target_state, d3d::RESOURCE_STATE_COPY_SOURCE);
    // Reports the final state, which matters for a new texture whose state was tracked only
    // locally.
    if (reuse_state != nullptr) {
        *reuse_state = target_state;
    }
    return texture;
}

// Blocks until the GPU has finished. The texture must already be in the copy source state and have
// four bytes per pixel; rows come out packed with no padding.
bool D3D12Backend::ReadTextureToCpu(d3d::Resource& texture, uint32_t width, uint32_t height,
                                    std::vector<uint32_t>& out) {
    d3d::PlacedSubresourceFootprint footprint{};
    uint64_t total = 0;
    m_device->GetCopyableFootprints(texture.GetDesc(), 0, 1, 0, &footprint, nullptr, nullptr,
                                    &total);
    d3d::Ref<d3d::Resource> buffer;
    if (total == 0 || d3d::Failed(m_device->CreateCommittedResource(
                          d3d::HeapType::Readback, d3d::ResourceDesc::Buffer(total),
                          d3d::RESOURCE_STATE_COPY_DEST, nullptr, buffer))) {
        return false;
    }
    m_list->CopyTextureRegion(d3d::TextureCopyLocation::Footprint(buffer.get(), footprint), 0, 0, 0,
                              d3d::TextureCopyLocation::Subresource(&texture), nullptr);
    // Submits everything recorded so far, not just this copy; the mapped bytes are valid only
    // after the wait.
    SubmitAndWait();
    const auto* bytes = static_cast<const uint8_t*>(buffer->Map());
    if (bytes == nullptr) {
        return false;
    }
    // A request larger than the texture is cut down, so the caller has to check the size of out to
    // learn whether it got every pixel.
    width = std::min<uint32_t>(width, static_cast<uint32_t>(footprint.footprint.width));
    height = std::min(height, footprint.footprint.height);
    out.resize(uint64_t{width} * height);
    // D3D12 aligns rows in the buffer to 256 bytes, so they are copied one at a time: 100 pixels
    // use 400 bytes but lie 512 apart.
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(&out[uint64_t{y} * width],
                    bytes + footprint.offset + uint64_t{y} * footprint.footprint.rowPitch,
                    uint64_t{width} * 4);
    }
    return true;
}

// Does nothing unless the address holds a recently used colour target with GPU drawing not yet
// written back. Repeated calls without new drawing therefore cost only the lookup.
void D3D12Backend::ReadBack(uint32_t data, uint32_t) {
    if (!m_ready) {
        return;
    }
    TargetRecord* found = m_target_cache.FindAt(data, TARGET_COLOUR);
    if (!found || !found->drawnByGpu || !TargetIsRecent(data)) {
        return;
    }
    const uint64_t start = SteadyNs();
    TargetRecord& record = *found;
    ++m_counters.readBacks;
    if (PerfSwitch()) {
        LOG_FIRST_FEW(16, 1, "perf: read-back of %08X (%ux%u guest, %ux%u host)", data,
                      record.guestWidth, record.guestHeight, record.hostWidth, record.hostHeight);
    }
    d3d::Ref<d3d::Resource> resolved;
    d3d::Resource* texture = record.resource.get();
    // At equal sizes the target is copied directly; a scaled one is first shrunk to guest size,
    // because guest memory has room only for that.
    if (record.guestWidth == record.hostWidth && record.guestHeight == record.hostHeight) {
        Transition(*texture, record.state, d3d::RESOURCE_STATE_COPY_SOURCE);
    } else {
        resolved = ResolveToGuestSize(*record.resource, record.state, record.format,
                                      record.guestWidth, record.guestHeight, nullptr, nullptr);
        texture = resolved.get();
    }
    std::vector<uint32_t> pixels;
    // Each step runs only if the one before it succeeded. On any failure drawnByGpu stays set, so
    // a later call can try again.
    if (texture && ReadTextureToCpu(*texture, record.guestWidth, record.guestHeight, pixels) &&
        pixels.size() == uint64_t{record.guestWidth} * record.guestHeight &&
        WriteGuestPixels(data, record.guestFormat, record.guestPitch,
                         reinterpret_cast<const uint8_t*>(pixels.data()), record.guestWidth * 4,
                         record.guestWidth, record.guestHeight)) {
        // The CPU-change check compares 32-bit rows 64-byte aligned; other surfaces are
        // decoded again instead.
        const bool comparable = GetFormatInfo(record.guestFormat).bitsPerPixel == 32 &&
                                record.guestPitch == ((record.guestWidth * 4 + 63) & ~63u);
        record.savedPixels = comparable ? std::move(pixels) : std::vector<uint32_t>{};
        record.drawnByGpu = false;
        // Hashed after the write, so the stored value describes the pixels just written and they
        // do not pass for a change made by the CPU.
        record.hash = ContentHash(data, record.byteSize);
    }
    // The shrunk texture was used by the GPU, so it goes through the deferred release like other
    // resources.
    DeferRelease(std::move(resolved));
    m_counters.syncNs += SteadyNs() - start;
}

} // namespace gpu
