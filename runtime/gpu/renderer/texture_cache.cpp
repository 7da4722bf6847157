/*
 * Decides what a texture stage samples: a render target found at the texture's address, or a
 * texture decoded from guest memory and kept in m_textures. ResolveStageTexture fills one stage of
 * StageBindings, trying the target first and then the cached texture, which UploadTexture refills
 * when its hash changes. For a colour target it first uploads pixels the CPU wrote, then uses a
 * snapshot if the draw also renders to that target. A cached texture is checked against guest
 * memory once per presented frame, or again when its palette differs.
 */
#include <chrono>
#include <cstring>

#include "runtime/gpu/device_state.h"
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

constexpr uint32_t FORMAT_P8 = 0x0B;

uint64_t Nanoseconds(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count());
}

d3d::Format HostFormat(uint32_t host_kind) {
    switch (host_kind) {
    case 1:
        return d3d::FORMAT_BC1_UNORM;
    case 2:
        return d3d::FORMAT_BC2_UNORM;
    case 3:
        return d3d::FORMAT_BC3_UNORM;
    case 4:
        return d3d::FORMAT_R32_FLOAT;
    default:
        return d3d::FORMAT_B8G8R8A8_UNORM;
    }
}

// The address is not compared, as it is half of the cache key. A different shape under the same
// key makes the texture anew.
bool SameShape(const TextureDesc& a, const TextureDesc& b) {
    return a.format == b.format && a.width == b.width && a.height == b.height &&
           a.depth == b.depth && a.levels == b.levels && a.pitch == b.pitch && a.cube == b.cube;
}

// Gives 1 or 2 but not 0, because StageSampler takes a depthFormat of 0 for a texture without
// depth comparison.
uint8_t DepthFormatOf(uint32_t code) {
    return code == 0x2C || code == 0x30 ? 2 : 1;
}

} // namespace

// Finds but does not make: null for an empty header, no target, or a target of another size. A hit
// counts as a use and so puts off the target's reclaiming.
TargetRecord* D3D12Backend::LookUpColourTarget(const SurfaceRef& ref) {
    if (ref.header == 0) {
        return nullptr;
    }
    TargetCache::Lookup l = LookUpTarget(ref, TARGET_COLOUR);
    if (!l.entry || !l.sameSize) {
        return nullptr;
    }
    m_target_cache.MarkUsed(l.address, m_frames.FrameIndex());
    return l.entry;
}

// Expects the resource in the copy-destination state and leaves it ready for pixel shaders. A
// level that cannot be decoded or finds no upload space is skipped, and the others still go up.
void D3D12Backend::UploadTexture(TextureRecord& record, const uint32_t* palette) {
    const auto start = std::chrono::steady_clock::now();
    ++m_counters.uploads;
    m_counters.uploadBytes += TextureByteSize(record.desc);
    const std::span<const uint8_t> bytes = TextureBytes(record.desc);
    const uint32_t faces = record.desc.cube ? 6 : 1;
    const d3d::ResourceDesc rd = record.resource->GetDesc();
    std::vector<uint8_t> texels;
    for (uint32_t face = 0; face < faces; ++face) {
        for (uint32_t level = 0; level < record.levels; ++level) {
            uint32_t pitch = 0;
            if (!DecodeTexels(record.desc, level, face, bytes, palette, texels, pitch)) {
                continue;
            }
            // D3D12 numbers the levels of one face before those of the next: with 3 levels, face
            // 2, level 1 is 2 * 3 + 1 = 7.
            const uint32_t subresource = face * record.levels + level;
            d3d::PlacedSubresourceFootprint footprint;
            uint32_t rows = 0;
            uint64_t row_bytes = 0, total = 0;
            m_device->GetCopyableFootprints(rd, subresource, 1, 0, &footprint, &rows, &row_bytes,
                                            &total);
            UploadAllocation space;
            if (!AllocateUpload(space, total, d3d::PLACEMENT_ALIGNMENT)) {
                continue;
            }
            const uint64_t copy = std::min<uint64_t>(pitch, footprint.footprint.rowPitch);
            const uint64_t decoded_rows = pitch ? texels.size() / pitch : 0;
            const uint32_t slices = footprint.footprint.depth;
            for (uint32_t z = 0; z < slices; ++z) {
                for (uint32_t y = 0; y < rows; ++y) {
                    uint8_t* out =
                        space.cpu + (uint64_t{z} * rows + y) * footprint.footprint.rowPitch;
                    // Source and destination both store slices one after another, but each with
                    // its own row count: 64 decoded rows in 4 slices are 16 each, so slice 2, row
                    // 3 comes from row 35.
                    const uint64_t source_row = uint64_t{z} * (decoded_rows / slices) + y;
                    if (y < decoded_rows / slices && source_row < decoded_rows) {
                        std::memcpy(out, texels.data() + source_row * pitch, copy);
                        if (copy < row_bytes) {
                            std::memset(out + copy, 0, row_bytes - copy);
                        }
                    } else {
                        // Rows the decoder gave nothing for are cleared, like short row ends
                        // above, since upload memory may still hold older data.
                        std::memset(out, 0, row_bytes);
                    }
                }
            }
            const auto dst =
                d3d::TextureCopyLocation::Subresource(record.resource.get(), subresource);
            // The footprint was computed from offset 0 and has to be moved to where the allocation
            // lies in its buffer.
            footprint.offset = space.offset;
            const auto src = d3d::TextureCopyLocation::Footprint(space.buffer, footprint);
            m_list->CopyTextureRegion(dst, 0, 0, 0, src, nullptr);
        }
    }
    Transition(*record.resource, record.state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    m_counters.uploadNs += Nanoseconds(start);
}

void D3D12Backend::ResolveStageTexture(uint32_t s, const DeviceState& state, TargetRecord* colour,
                                       TargetRecord* depth, StageBindings& b) {
    // Clears the stage first, so that an early return leaves it without a resource. The scale is
    // not cleared, being an input to the ratio below.
    b.stageTextures[s] = {};
    b.views[s] = {};
    b.resources[s] = nullptr;
    b.usesTarget[s] = 0;
    b.ratio[s] = 0;
    const uint32_t header = state.textures[s];
    TextureDesc desc;
    if (header == 0 || !DecodeTextureHeader(header, desc)) {
        return;
    }
    StageTexture& st = b.stageTextures[s];
    st.kind = desc.cube ? 3 : (desc.depth > 1 ? 2 : 1);
    st.linear = desc.linear ? 1 : 0;
    const FormatInfo& info = GetFormatInfo(desc.format);

    uint32_t words[5] = {};
    guest::ReadBytes(header, words, sizeof words);
    SurfaceRef as_target{header, words[1], words[3], words[4]};
    TargetCache::Lookup l = LookUpTarget(as_target, info.depth ? TARGET_DEPTH : TARGET_COLOUR);
    // A texture's own size decides the depth key, as for a target of that size.
    if (l.entry && desc.format == FORMAT_P8) {
        LOG_FIRST_FEW(4, 4,
                      "d3d12: P8 texture %08X %ux%u where a target was: decoded with its palette",
                      desc.data, desc.width, desc.height);
    } else if (l.entry && !desc.cube && desc.depth <= 1 && !info.compressed) {
        TargetRecord& t = *l.entry;
        m_target_cache.MarkUsed(t.address, m_frames.FrameIndex());
        if (&t == depth) {
            return; // a draw cannot sample the depth buffer it writes
        }
        b.usesTarget[s] = 1;
        st.flags |= STAGE_RENDER_TARGET;
        // CPU writes go in before the target is sampled or its snapshot taken, so that this draw
        // sees them.
        if (t.kind == TARGET_COLOUR && CpuWroteOverTarget(t)) {
            UploadCpuPixels(t, as_target);
        }
        TargetRecord* destination = LookUpColourTarget(state.colourTarget);
        if (destination && destination != &t && t.kind == TARGET_COLOUR) {
            // Host pixels per guest texel after the stage's scale: host width 1280 for guest width
            // 640 at scale 1 gives 2. The stage is marked only when the destination is smaller
            // than the source in guest size; the 1.01 leaves room for rounding.
            const float ratio =
                static_cast<float>(t.hostWidth) / (static_cast<float>(t.guestWidth) * b.scale[s]);
            if (ratio > 1.01f && (destination->guestWidth < t.guestWidth ||
                                  destination->guestHeight < t.guestHeight)) {
                b.ratio[s] = ratio;
                st.flags |= STAGE_UPSCALED;
            }
        }
        b.views[s].format = t.kind == TARGET_DEPTH ? d3d::FORMAT_R24_UNORM_X8_TYPELESS
                                                   : static_cast<d3d::Format>(t.format);
        if (&t == colour) {
            // D3D12 does not allow sampling a resource while it is bound as the render target, so
            // the draw reads a copy.
            b.resources[s] = SnapshotTarget(t);
        } else {
            Transition(*t.resource, t.state, d3d::RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
            if (t.kind == TARGET_DEPTH) {
                st.depthFormat = DepthFormatOf(desc.format);
            }
            st.kind = 1;
            b.resources[s] = t.resource.get();
        }
        return;
    }

    // A plain texture, with its palette for P8.
    uint32_t palette_address = 0;
    uint32_t palette[256] = {};
    uint64_t palette_hash = 0;
    if (desc.format == FORMAT_P8 && state.palettes[s] != 0) {
        uint32_t pal[2] = {};
        if (guest::ReadBytes(state.palettes[s], pal, sizeof pal)) {
            palette_address = memory::PhysicalToVirtual(pal[1]);
            // Each step of the top two bits halves the palette: 0 gives 256 entries, 1 gives 128,
            // 2 gives 64 and 3 gives 32. Entries beyond that stay 0, so hashing all 256 gives a
            // stable result.
            const uint32_t entries = 256u >> (pal[0] >> 30);
            if (const uint8_t* bytes =
                    guest::ReadableBytes(palette_address, uint64_t{entries} * 4)) {
                std::memcpy(palette, bytes, uint64_t{entries} * 4);
            }
            palette_hash = HashBytes(palette, sizeof palette, PIXEL_KEY_SEED);
        }
    }
    // The same texels used with palettes at two addresses get two records, so switching between
    // them does not force an upload each time.
    const uint64_t key = uint64_t{palette_address} << 32 | desc.data;
    TextureRecord& record = m_textures[key];
    bool made = false;
    if (!record.resource || !SameShape(record.desc, desc)) {
        ++m_counters.texturesMade;
        DeferRelease(std::move(record.resource));
        record.desc = desc;
        record.hash = record.checkedFrame = record.paletteHash = 0;
        const d3d::Format format = HostFormat(info.hostKind);
        record.format = format;
        record.levels = std::max(desc.levels, 1u);
        uint32_t w = desc.width, h = desc.height;
        // Direct3D 12 wants the top level of a block-compressed texture in whole 4 x 4 blocks, so
        // 30 x 30 becomes 32 x 32. Only one level is then kept, and UploadTexture follows
        // record.levels.
        if (info.compressed && (w % 4 != 0 || h % 4 != 0)) {
            w = (w + 3) & ~3u;
            h = (h + 3) & ~3u;
            record.levels = 1;
        }
        d3d::ResourceDesc rd = d3d::ResourceDesc::Tex2D(format, w, h, desc.cube ? 6 : 1,
                                                        static_cast<uint16_t>(record.levels));
        if (desc.depth > 1) {
            rd.dimension = d3d::ResourceDimension::Texture3D;
            rd.depthOrArraySize = static_cast<uint16_t>(desc.depth);
        }
        const d3d::Result r = m_device->CreateCommittedResource(
            d3d::HeapType::Default, rd, d3d::RESOURCE_STATE_COPY_DEST, nullptr, record.resource);
        if (d3d::Failed(r)) {
            LOG_FIRST_FEW(8, 1,
                          "d3d12: a %ux%u texture could not be made (%08lX, %zu textures held)",
                          desc.width, desc.height,
                          static_cast<unsigned long>(static_cast<uint32_t>(r)), m_textures.size());
            // The lookup above inserted the record; erasing it keeps one without a resource out of
            // the cache. The reference dangles from here on, hence the return.
            m_textures.erase(key);
            return;
        }
        record.state = d3d::RESOURCE_STATE_COPY_DEST;
        made = true;
    }
    // The added 1 keeps frame 0 apart from the reset value 0 of checkedFrame. A CPU write made
    // after the check is picked up in the next presented frame.
    const bool checked =
        record.checkedFrame == m_presented_frames + 1 && record.paletteHash == palette_hash;
    if (made || !checked) {
        const auto start = std::chrono::steady_clock::now();
        record.checkedFrame = m_presented_frames + 1;
        record.paletteHash = palette_hash;
        // The stamp is mixed in because ContentHash only samples large textures: a newer stamp
        // alone refills the texture, even where the samples match.
        const uint64_t h =
            CpuWriteStamp(desc.data) ^ ContentHash(desc.data, TextureByteSize(desc)) ^ palette_hash;
        m_counters.textureCheckNs += Nanoseconds(start);
        if (made || h != record.hash) {
            record.hash = h;
            Transition(*record.resource, record.state, d3d::RESOURCE_STATE_COPY_DEST);
            UploadTexture(record, desc.format == FORMAT_P8 && palette_address ? palette : nullptr);
        }
    }
    d3d::ShaderResourceViewDesc& view = b.views[s];
    view.format = static_cast<d3d::Format>(record.format);
    view.dimension = desc.cube        ? d3d::SrvDimension::TextureCube
                     : desc.depth > 1 ? d3d::SrvDimension::Texture3D
                                      : d3d::SrvDimension::Texture2D;
    // StageSampler receives this count as view_mips and applies the anisotropy setting only above
    // 1.
    view.mipLevels = record.levels;
    if (info.depth) {
        st.depthFormat = DepthFormatOf(desc.format);
    }
    b.resources[s] = record.resource.get();
}

} // namespace gpu
