/*
 * Makes, finds and releases the GPU targets that stand for guest surfaces, and carries pixels the
 * CPU wrote in guest memory over to them. FindOrMakeTarget returns the cached target or makes one
 * with a view, calling ReclaimViews when none is free. CpuWroteOverTarget compares write stamps
 * and content hashes with those kept in the record, and UploadCpuPixels draws the guest's pixels
 * into the target and renews both. Released resources go through DeferRelease, since recorded
 * commands may still use them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/texel_decode.h"
#include "runtime/gpu/texture_header.h"
#include "runtime/gpu/write_stamps.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint64_t SAMPLED_HASH_ABOVE = 0x10000;
constexpr uint32_t SAMPLES = 64;
constexpr uint32_t SAMPLE_BYTES = 64;
constexpr uint64_t UNUSED_FRAMES = 600;

// Guest colour rows are padded to a multiple of 64 bytes: a width of 100 needs 400 bytes and takes
// 448.
uint32_t ColourRowBytes(uint32_t width) {
    return (width * 4 + 63) & ~63u;
}

} // namespace

// Up to 64 KiB is hashed whole. Above that, 64 samples of 64 bytes, 4096 in all, stand for the
// rest, so a change between samples goes unnoticed. The size is hashed first, and it alone makes
// the hash when the memory cannot be read.
uint64_t D3D12Backend::ContentHash(uint32_t address, uint64_t size) {
    const uint32_t size32 = static_cast<uint32_t>(size);
    uint64_t h = HashBytes(&size32, 4, PIXEL_KEY_SEED);
    ++m_counters.hashCalls;
    if (size > SAMPLED_HASH_ABOVE) {
        m_counters.hashedBytes += 4096;
        for (uint32_t i = 0; i < SAMPLES; ++i) {
            // Spreads the samples evenly from the first byte to the last: for 1228800 bytes, i = 1
            // lies at offset 19503 and i = 63 at 1228736, exactly 64 bytes before the end.
            const uint64_t at = address + i * (size - SAMPLE_BYTES) / (SAMPLES - 1);
            const uint8_t* bytes = guest::ReadableBytes(static_cast<uint32_t>(at), SAMPLE_BYTES);
            if (bytes) {
                h = HashBytes(bytes, SAMPLE_BYTES, h);
            }
        }
        return h;
    }
    m_counters.hashedBytes += size;
    const uint8_t* bytes = guest::ReadableBytes(address, size);
    return bytes ? HashBytes(bytes, size, h) : h;
}

void D3D12Backend::ReclaimViews(uint8_t kind) {
    const size_t held = m_target_cache.Size();
    const size_t most = kind == TARGET_COLOUR ? 128 : 32;
    const std::vector<TargetRecord*> unused =
        m_target_cache.Unused(kind, m_frames.FrameIndex(), UNUSED_FRAMES, most);
    for (TargetRecord* record : unused) {
        ReleaseTarget(record);
    }
    logMessage(4,
               "d3d12: every %s view was taken (%zu targets held): %zu unused longest gave "
               "theirs back",
               kind == TARGET_COLOUR ? "colour" : "depth", held, unused.size());
}

// Returns the surface's target, made if needed, or null for an empty header, a failed creation or
// no free view. The pointer holds until the target is released.
TargetRecord* D3D12Backend::FindOrMakeTarget(const SurfaceRef& ref, uint8_t kind) {
    if (ref.header == 0) {
        return nullptr;
    }
    TargetCache::Lookup l = LookUpTarget(ref, kind);
    m_target_cache.MarkUsed(l.address, m_frames.FrameIndex());
    if (l.entry && l.sameSize) {
        GuestLayout(ref, l.width, l.entry->guestFormat, l.entry->guestPitch);
        return l.entry;
    }
    if (l.entry) {
        // Same key, other size: the old target must go before Store overwrites its record, or its
        // view number would be lost.
        ReleaseTarget(l.entry);
    }
    // Rounds to the nearest pixel but not down to nothing: 640 at scale 1.5 gives 960, while 1 at
    // scale 0.25 rounds to 0 and becomes 1.
    const auto host_size = [&](uint32_t guest) {
        return static_cast<uint32_t>(
            std::max(1L, std::lroundf(static_cast<float>(guest) * m_render_scale)));
    };
    const uint32_t host_width = host_size(l.width);
    const uint32_t host_height = host_size(l.height);
    const bool colour = kind == TARGET_COLOUR;
    d3d::ClearValue clear;
    clear.format = colour ? d3d::FORMAT_B8G8R8A8_UNORM : d3d::FORMAT_D24_UNORM_S8_UINT;
    // Depth is typeless so that one resource can have both a depth-stencil view and the
    // R24_UNORM_X8 view through which it is sampled as a texture.
    const d3d::ResourceDesc desc = d3d::ResourceDesc::Tex2D(
        colour ? d3d::FORMAT_B8G8R8A8_UNORM : d3d::FORMAT_R24G8_TYPELESS, host_width, host_height,
        1, 1,
        colour ? d3d::RESOURCE_FLAG_ALLOW_RENDER_TARGET : d3d::RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
    const uint32_t initial =
        colour ? d3d::RESOURCE_STATE_RENDER_TARGET : d3d::RESOURCE_STATE_DEPTH_WRITE;
    d3d::Ref<d3d::Resource> resource;
    if (d3d::Failed(m_device->CreateCommittedResource(d3d::HeapType::Default, desc,
                                                      static_cast<d3d::ResourceStates>(initial),
                                                      &clear, resource))) {
        return nullptr;
    }
    ++m_counters.targetsMade;

    // The resource is made before a view is taken, so a failed creation has no view to give back.
    if (m_target_cache.FreeViews(kind) == 0) {
        ReclaimViews(kind);
    }
    uint32_t view = 0;
    if (!m_target_cache.TakeView(kind, view)) {
        LOG_FIRST_FEW(8, 1, "d3d12: no %s view left for a new target at %08X (%zu held)",
                      colour ? "colour" : "depth", l.address, m_target_cache.Size());
        DeferRelease(std::move(resource));
        return nullptr;
    }
    if (colour) {
        const d3d::CpuDescriptorHandle at = ColourViewAt(view);
        m_device->CreateRenderTargetView(resource.get(), at);
        const float zero[4] = {0, 0, 0, 0};
        m_list->ClearRenderTargetView(at, zero, 0, nullptr);
    } else {
        const d3d::CpuDescriptorHandle at = DepthViewAt(view);
        m_device->CreateDepthStencilView(resource.get(), at);
        m_list->ClearDepthStencilView(at, 3, 1.0f, 0, 0, nullptr);
    }

    TargetRecord record;
    record.resource = std::move(resource);
    record.kind = kind;
    record.guestWidth = l.width;
    record.guestHeight = l.height;
    record.hostWidth = host_width;
    record.hostHeight = host_height;
    record.viewIndex = view;
    record.state = initial;
    record.address = l.address;
    record.byteSize = colour ? ColourRowBytes(l.width) * l.height : l.width * 4 * l.height;
    // Stamp first, then hash: a write falling between the two carries a newer stamp and is looked
    // at again next time.
    record.stamp = CpuWriteStamp(l.address);
    record.hash = ContentHash(l.address, record.byteSize);
    GuestLayout(ref, l.width, record.guestFormat, record.guestPitch);
    TargetRecord& stored = m_target_cache.Store(l.key, std::move(record));
    // Works on the stored record, as the local one was moved from. The kind is tested first
    // because TakeReload uses up the mark, which a depth target at the same address must leave
    // alone.
    if (colour && m_target_cache.TakeReload(l.address)) {
        UploadCpuPixels(stored, ref); // read back before the render scale changed
    }
    if (m_target_cache.Size() % 64 == 0) {
        logMessage(4, "d3d12: %zu render targets held (%zu colour and %zu depth views free)",
                   m_target_cache.Size(), m_target_cache.FreeViews(TARGET_COLOUR),
                   m_target_cache.FreeViews(TARGET_DEPTH));
    }
    return &stored;
}

d3d::CpuDescriptorHandle D3D12Backend::ColourViewAt(uint32_t view) const {
    return {m_rtv_heap->GetCPUDescriptorHandleForHeapStart().ptr +
            uint64_t{view} * m_increments[2]};
}

d3d::CpuDescriptorHandle D3D12Backend::DepthViewAt(uint32_t view) const {
    return {m_dsv_heap->GetCPUDescriptorHandleForHeapStart().ptr +
            uint64_t{view} * m_increments[3]};
}

d3d::CpuDescriptorHandle D3D12Backend::ColourView(const TargetRecord& record) const {
    return ColourViewAt(record.viewIndex);
}

d3d::CpuDescriptorHandle D3D12Backend::DepthView(const TargetRecord& record) const {
    return DepthViewAt(record.viewIndex);
}

void D3D12Backend::ReleaseTarget(TargetRecord* record) {
    if (!record) {
        return;
    }
    // The bound pointers name the record itself, which Forget destroys below.
    if (record == m_bound_colour || record == m_bound_depth) {
        ForgetBoundTargets();
    }
    DeferRelease(std::move(record->resource));
    DeferRelease(std::move(record->snapshot));
    m_target_cache.Forget(record);
}

// Tests in order of rising cost: the write stamp, the content hash, then a row-by-row comparison
// with savedPixels for what a sampled hash can miss. The stamp is renewed on the way, so a change
// is reported once and the caller has to act on it then.
bool D3D12Backend::CpuWroteOverTarget(TargetRecord& record) {
    const uint64_t stamp = CpuWriteStamp(record.address);
    if (record.stamp >= stamp) {
        return false;
    }
    record.stamp = stamp;
    const uint64_t h = ContentHash(record.address, record.byteSize);
    if (h != record.hash) {
        record.hash = h;
        return true;
    }
    if (record.drawnByGpu || record.savedPixels.empty() || record.guestHeight == 0) {
        return false;
    }
    const uint32_t row = ColourRowBytes(record.guestWidth);
    for (uint32_t y = 0; y < record.guestHeight; ++y) {
        // Guest rows are padded and savedPixels is not: at width 100, row 2 starts at byte 896 of
        // the guest surface but at pixel 200 of the saved copy.
        const uint8_t* guest =
            guest::ReadableBytes(record.address + y * row, uint64_t{record.guestWidth} * 4);
        if (!guest) {
            return false;
        }
        if (std::memcmp(guest, record.savedPixels.data() + uint64_t{y} * record.guestWidth,
                        uint64_t{record.guestWidth} * 4) != 0) {
            return true;
        }
    }
    return false;
}

void D3D12Backend::UploadCpuPixels(TargetRecord& record, const SurfaceRef& ref) {
    ++m_counters.cpuUploads;
    TextureDesc desc;
    if (!DecodeTextureHeader(&ref.header, desc) || GetFormatInfo(desc.format).depth) {
        return;
    }
    const uint32_t w = record.guestWidth;
    const uint32_t h = record.guestHeight;
    std::vector<uint32_t> image;
    // Only changed pixels are drawn when the GPU has not drawn here and a saved copy of matching
    // size exists; otherwise the whole decoded image goes over the target.
    const bool partial = !record.drawnByGpu && desc.width == w && desc.height == h &&
                         record.savedPixels.size() == uint64_t{w} * h;
    if (partial) {
        LOG_FIRST_FEW(4, 1, "d3d12: CPU pixels drawn over target %08X", record.address);
        image.assign(uint64_t{w} * h, 0);
        const uint32_t row = ColourRowBytes(w);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* guest = guest::ReadableBytes(record.address + y * row, uint64_t{w} * 4);
            if (!guest) {
                break;
            }
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t value;
                std::memcpy(&value, guest + uint64_t{x} * 4, 4);
                uint32_t& saved = record.savedPixels[uint64_t{y} * w + x];
                if (value != saved) {
                    saved = value;
                    // Changed pixels get alpha 255 while the rest stay 0, which is what the
                    // blended blit below has to tell them apart. Saved 0x00102030 against guest
                    // 0x00FF0000 gives 0xFFFF0000.
                    image[uint64_t{y} * w + x] = value | 0xFF000000u;
                }
            }
        }
    } else {
        std::vector<uint8_t> texels;
        uint32_t pitch = 0;
        if (!DecodeTexels(desc, 0, 0, TextureBytes(desc), nullptr, texels, pitch)) {
            return;
        }
        image.resize(texels.size() / 4);
        std::memcpy(image.data(), texels.data(), image.size() * 4);
    }
    const uint32_t image_width = partial ? w : desc.width;
    const uint32_t image_height = partial ? h : desc.height;
    d3d::Ref<d3d::Resource> texture =
        UploadImage(image.data(), image_width * 4, image_width, image_height);
    if (texture) {
        Transition(*record.resource, record.state, d3d::RESOURCE_STATE_RENDER_TARGET);
        const d3d::CpuDescriptorHandle rtv{m_rtv_heap->GetCPUDescriptorHandleForHeapStart().ptr +
                                           uint64_t{record.viewIndex} * m_increments[2]};
        m_list->OMSetRenderTargets(1, &rtv, nullptr);
        // The command list now has this target bound in place of the draw's own, so the remembered
        // binding no longer holds.
        ForgetBoundTargets();
        // The viewport has the host size, so the blit also scales the guest-size image up or down
        // to the render scale.
        const d3d::Viewport viewport{
            0, 0, static_cast<float>(record.hostWidth), static_cast<float>(record.hostHeight),
            0, 1};
        const d3d::Rect scissor{0, 0, static_cast<int32_t>(record.hostWidth),
                                static_cast<int32_t>(record.hostHeight)};
        m_list->RSSetViewports(1, &viewport);
        m_list->RSSetScissorRects(1, &scissor);
        BlitOptions options;
        options.keepAlpha = true;
        options.blend = partial;
        const float uv[4] = {0, 0, 1, 1};
        DrawBlit(*texture, d3d::FORMAT_B8G8R8A8_UNORM, uv, options);
        DeferRelease(std::move(texture));
    }
    record.stamp = CpuWriteStamp(record.address);
    record.hash = ContentHash(record.address, record.byteSize);
}

// Returns a texture ready for pixel shaders, or null for an empty size, a failed creation or lack
// of upload space. The copy is only recorded here, so the texture has to outlive the command
// list's execution.
d3d::Ref<d3d::Resource> D3D12Backend::UploadImage(const uint32_t* pixels, uint32_t row_pitch,
                                                  uint32_t width, uint32_t height) {
    d3d::Ref<d3d::Resource> texture;
    if (width == 0 || height == 0 ||
        d3d::Failed(m_device->CreateCommittedResource(
            d3d::HeapType::Default,
            d3d::ResourceDesc::Tex2D(d3d::FORMAT_B8G8R8A8_UNORM, width, height),
            d3d::RESOURCE_STATE_COPY_DEST, nullptr, texture))) {
        return nullptr;
    }
    // D3D12 wants the rows of a buffer-to-texture copy 256-byte aligned: width 100 needs 400 bytes
    // and gets 512. The source keeps its own row_pitch, hence the copy row by row.
    const uint32_t pitch = (width * 4 + 255) & ~255u;
    UploadAllocation space;
    if (!AllocateUpload(space, uint64_t{pitch} * height, d3d::PLACEMENT_ALIGNMENT)) {
        return nullptr;
    }
    const auto* source = reinterpret_cast<const uint8_t*>(pixels);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(space.cpu + uint64_t{y} * pitch, source + uint64_t{y} * row_pitch,
                    uint64_t{width} * 4);
    }
    const auto dst = d3d::TextureCopyLocation::Subresource(texture.get());
    const auto src = d3d::TextureCopyLocation::Footprint(
        space.buffer, {space.offset, {d3d::FORMAT_B8G8R8A8_UNORM, width, height, 1, pitch}});
    m_list->CopyTextureRegion(dst, 0, 0, 0, src, nullptr);
    uint32_t state = d3d::RESOURCE_STATE_COPY_DEST;
    Transition(*texture, state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    return texture;
}

} // namespace gpu
