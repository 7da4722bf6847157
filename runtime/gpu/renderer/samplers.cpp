/*
 * Binds the texture views and samplers of a draw, building the sampler descriptions from the
 * console's stage state. BindTexturesAndSamplers takes the resolved StageBindings, writes a new
 * view table unless the last one still fits, then has StageSampler build four descriptions, with
 * CoordinatesInRange telling it whether wrapping can be dropped. Sampler groups are cached by a
 * hash of those descriptions and sit in consecutive heap slots. m_reuse remembers the last tables
 * bound, so code that recycles heap slots has to clear its flags.
 */
#include <bit>
#include <cstring>
#include <limits>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/sampler_desc.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/vertex_input.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint32_t TSS_ADDRESS_U = 0;
constexpr uint32_t TSS_ADDRESS_V = 1;
constexpr uint32_t TSS_ADDRESS_W = 2;
constexpr uint32_t TSS_MAG_FILTER = 3;
constexpr uint32_t TSS_MIN_FILTER = 4;
constexpr uint32_t TSS_MIP_FILTER = 5;
constexpr uint32_t TSS_MIP_BIAS = 6;
constexpr uint32_t TSS_MAX_MIP = 7;
constexpr uint32_t TSS_MAX_ANISOTROPY = 8;
constexpr uint32_t TSS_BORDER_COLOUR = 29;
constexpr uint32_t RS_SHADOW_FUNC = 156;
// Groups take four slots, so the ring moves 0, 4, ... 2044, 2048. The group at 2044 is still made,
// filling slots up to 2047; the next one finds 2048 and empties the cache first.
constexpr uint32_t GROUP_LIMIT = 2045;

d3d::AddressMode AddressFor(uint32_t console) {
    switch (console) {
    case 2:
        return d3d::AddressMode::Mirror;
    case 3:
    case 5:
        return d3d::AddressMode::Clamp;
    case 4:
        return d3d::AddressMode::Border;
    default:
        return d3d::AddressMode::Wrap;
    }
}

// The console's less and greater are exchanged in shadow comparisons.
constexpr d3d::ComparisonFunc SHADOW_FUNCS[8] = {
    d3d::ComparisonFunc::Never,        d3d::ComparisonFunc::Greater, d3d::ComparisonFunc::Equal,
    d3d::ComparisonFunc::GreaterEqual, d3d::ComparisonFunc::Less,    d3d::ComparisonFunc::NotEqual,
    d3d::ComparisonFunc::LessEqual,    d3d::ComparisonFunc::Always,
};

} // namespace

// True only when at least one enabled two-float attribute exists and each of them stays within 0
// to 1, give or take 0.0001, for vertices 0 to vertexCount - 1. The vertices are read on the CPU,
// so the 4096 limit bounds the cost. A false result just leaves the address modes as they are.
bool CoordinatesInRange(const VertexInput& input) {
    if (!input.convertedVertices.empty() || input.vertexCount < 1 || input.vertexCount > 4096) {
        return false;
    }
    bool any = false;
    for (uint32_t r = 0; r < 16; ++r) {
        if (!(input.attributeMask & (1u << r)) ||
            input.attributes[r].format != d3d::FORMAT_R32G32_FLOAT) {
            continue;
        }
        any = true;
        const VertexInputElement& e = input.attributes[r];
        const VertexBufferView& b = input.buffers[e.slot];
        // Keeps the copy below inside the buffer: the vertices fit as whole strides and the two
        // floats end within one. With stride 20, offset 12 passes (12 + 8 = 20) and offset 16 does
        // not. The 64-bit arithmetic keeps large counts from wrapping.
        if (!b.address || b.stride == 0 ||
            uint64_t{b.size} < uint64_t{input.vertexCount} * b.stride ||
            uint64_t{e.offset} + 8 > b.stride) {
            return false;
        }
        for (uint32_t v = 0; v < input.vertexCount; ++v) {
            float xy[2];
            std::memcpy(xy, b.address + uint64_t{v} * b.stride + e.offset, sizeof xy);
            for (float c : xy) {
                // Written as a negated range test so that a NaN, which fails both comparisons,
                // counts as out of range.
                if (!(c >= -0.0001f && c <= 1.0001f)) {
                    return false;
                }
            }
        }
    }
    return any;
}

d3d::SamplerDesc StageSampler(const DeviceState& state, uint32_t stage, const StageTexture& texture,
                              uint32_t view_mips, bool in_range, uint32_t anisotropic_setting,
                              bool depth_linear) {
    const auto tss = [&](uint32_t i) { return state.StageState(stage, i); };
    const uint32_t mag = tss(TSS_MAG_FILTER);
    const uint32_t min = tss(TSS_MIN_FILTER);
    const uint32_t mip = tss(TSS_MIP_FILTER);
    const bool depth = texture.depthFormat != 0;
    uint32_t anisotropy = 1;
    if (min == 3 || mag == 3) {
        anisotropy = std::max<uint32_t>(tss(TSS_MAX_ANISOTROPY), 1);
    }
    // The user's setting replaces the guest's anisotropy only where minification is filtered,
    // mipmapping is on and the view has several levels; a setting of 16 changes nothing for a
    // one-level texture.
    if (min > 1 && mip != 0 && anisotropic_setting != 0 && view_mips > 1 && !depth) {
        anisotropy = anisotropic_setting;
    }
    d3d::SamplerDesc d;
    uint32_t filter = 0;
    if (anisotropy < 2) {
        filter = (min > 1 ? d3d::FILTER_MIN_LINEAR : 0u) | (mag > 1 ? d3d::FILTER_MAG_LINEAR : 0u) |
                 (mip == 2 ? d3d::FILTER_MIP_LINEAR : 0u);
    } else {
        filter = d3d::FILTER_ANISOTROPIC;
    }
    d.addressU = AddressFor(tss(TSS_ADDRESS_U));
    d.addressV = AddressFor(tss(TSS_ADDRESS_V));
    d.addressW = AddressFor(tss(TSS_ADDRESS_W));
    // With coordinates inside 0 to 1, Wrap matters only at the borders, where linear filtering
    // would mix in texels from the opposite edge; Clamp avoids that. W keeps its mode, as only
    // two-component coordinates were examined.
    if (in_range) {
        if (d.addressU == d3d::AddressMode::Wrap) {
            d.addressU = d3d::AddressMode::Clamp;
        }
        if (d.addressV == d3d::AddressMode::Wrap) {
            d.addressV = d3d::AddressMode::Clamp;
        }
    }
    if (depth) {
        // Depth formats the device cannot filter linearly are compared at the nearest texel.
        const bool linear = (min > 1 || mag > 1) && depth_linear;
        filter = linear ? d3d::FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT
                        : d3d::FILTER_COMPARISON_MIN_MAG_MIP_POINT;
        d.maxAnisotropy = 0;
        // The subtraction is unsigned, so a value below 0x200 wraps to a huge index and ends at
        // entry 7, Always, as does one above 0x207. 0x201 gives index 1, Greater.
        const uint32_t index = state.renderStates[RS_SHADOW_FUNC] - 0x200;
        d.comparisonFunc = SHADOW_FUNCS[index < 8 ? index : 7];
    } else {
        d.comparisonFunc = d3d::ComparisonFunc::None;
        d.maxAnisotropy = anisotropy < 2 ? 0 : std::min<uint32_t>(anisotropy, 16);
    }
    d.filter = static_cast<d3d::Filter>(filter);
    d.mipLodBias = std::bit_cast<float>(tss(TSS_MIP_BIAS));
    const uint32_t border = tss(TSS_BORDER_COLOUR);
    // Alpha is in the top byte, then red, green and blue: 0x80FF0000 gives red 1, green and blue
    // 0, and alpha 128 / 255, about 0.5.
    d.borderColour[0] = static_cast<float>((border >> 16) & 0xFF) / 255.0f;
    d.borderColour[1] = static_cast<float>((border >> 8) & 0xFF) / 255.0f;
    d.borderColour[2] = static_cast<float>(border & 0xFF) / 255.0f;
    d.borderColour[3] = static_cast<float>(border >> 24) / 255.0f;
    d.minLod = std::bit_cast<float>(tss(TSS_MAX_MIP));
    // Without mip filtering the range closes to the single level minLod, so no other level is
    // sampled.
    d.maxLod = mip != 0 ? std::numeric_limits<float>::max() : d.minLod;
    return d;
}

uint32_t D3D12Backend::TakeViews(uint32_t count) {
    bool wrapped = false;
    const uint32_t first = m_frames.TakeViews(count, wrapped);
    // After a wrap the remembered table's slots may be handed out again, so a later draw must not
    // bind it.
    if (wrapped) {
        m_reuse.views = false;
    }
    return first;
}

// Writes four descriptions to consecutive slots and returns the index of the first; `descs` must
// point to four entries. A sampler that fails is logged, and its group is cached all the same.
uint32_t D3D12Backend::MakeSamplerGroup(uint64_t key, const d3d::SamplerDesc* descs) {
    if (m_sampler_ring >= GROUP_LIMIT) {
        // The samplers of the emptied cache live on until the GPU is done with this frame.
        for (uint32_t i = 0; i < m_sampler_ring; ++i) {
            DeferRelease(m_sampler_heap->TakeSampler(i));
        }
        // The map and the reuse flag stand for slot numbers, which lose their meaning once the
        // ring restarts at 0.
        m_sampler_groups.clear();
        m_sampler_ring = 0;
        m_reuse.samplers = false;
    }
    const uint32_t first = m_sampler_ring;
    d3d::CpuDescriptorHandle at = m_sampler_heap->GetCPUDescriptorHandleForHeapStart();
    for (uint32_t i = 0; i < 4; ++i) {
        d3d::CpuDescriptorHandle h{at.ptr + uint64_t{first + i} * m_increments[1]};
        if (d3d::Failed(m_device->CreateSampler(descs[i], h))) {
            LOG_FIRST_FEW(4, 3, "d3d12: a sampler could not be made");
        }
    }
    m_sampler_ring += 4;
    m_sampler_groups[key] = first;
    return first;
}

// Looks the group up on each call, because MakeSamplerGroup may have emptied the cache since the
// last one. The index is therefore not one to keep.
uint32_t D3D12Backend::DefaultSamplerGroup() {
    if (auto found = m_sampler_groups.find(DEFAULT_SAMPLER_GROUP_KEY);
        found != m_sampler_groups.end()) {
        return found->second;
    }
    d3d::SamplerDesc descs[4];
    for (d3d::SamplerDesc& d : descs) {
        d.filter = d3d::FILTER_MIN_MAG_MIP_POINT;
        d.maxLod = std::numeric_limits<float>::max();
    }
    descs[0].filter = d3d::FILTER_MIN_MAG_LINEAR_MIP_POINT;
    return MakeSamplerGroup(DEFAULT_SAMPLER_GROUP_KEY, descs);
}

namespace {

bool SameView(const d3d::ShaderResourceViewDesc& a, const d3d::ShaderResourceViewDesc& b) {
    return a.format == b.format && a.dimension == b.dimension &&
           a.mostDetailedMip == b.mostDetailedMip && a.mipLevels == b.mipLevels;
}

} // namespace

void D3D12Backend::BindTexturesAndSamplers(const DeviceState& state, const VertexInput& input,
                                           const StageBindings& bindings) {
    std::array<d3d::ShaderResourceViewDesc, 4> views;
    bool same_views = m_reuse.views;
    for (uint32_t s = 0; s < 4; ++s) {
        views[s] = bindings.views[s];
        // A stage without a resource gets a null descriptor, which in D3D12 still needs a format
        // and a dimension; the dimension follows the stage's kind.
        if (!bindings.resources[s]) {
            views[s].format = d3d::FORMAT_B8G8R8A8_UNORM;
            const uint8_t kind = bindings.stageTextures[s].kind;
            views[s].dimension = kind == 3   ? d3d::SrvDimension::TextureCube
                                 : kind == 2 ? d3d::SrvDimension::Texture3D
                                             : d3d::SrvDimension::Texture2D;
        }
        same_views = same_views && bindings.resources[s] == m_reuse.resources[s] &&
                     SameView(views[s], m_reuse.viewDescs[s]);
    }
    // The previous draw's table is bound again while it names the same views.
    if (!same_views) {
        const uint32_t first = TakeViews(4);
        const d3d::CpuDescriptorHandle heap = m_view_heap->GetCPUDescriptorHandleForHeapStart();
        for (uint32_t s = 0; s < 4; ++s) {
            m_device->CreateShaderResourceView(bindings.resources[s], views[s],
                                               {heap.ptr + uint64_t{first + s} * m_increments[0]});
        }
        // Set after TakeViews, which clears the flag on a wrap: the table just written is current
        // either way.
        m_reuse.views = true;
        m_reuse.viewsFirst = first;
        m_reuse.resources = bindings.resources;
        m_reuse.viewDescs = views;
    }
    m_list->SetGraphicsRootDescriptorTable(2,
                                           {m_view_heap->GetGPUDescriptorHandleForHeapStart().ptr +
                                            uint64_t{m_reuse.viewsFirst} * m_increments[0]});

    const bool in_range = CoordinatesInRange(input);
    std::array<d3d::SamplerDesc, 4> descs;
    for (uint32_t s = 0; s < 4; ++s) {
        descs[s] = StageSampler(state, s, bindings.stageTextures[s], bindings.views[s].mipLevels,
                                in_range, settings().anisotropic_filtering, m_depth_linear);
    }
    // Four descriptions of thirteen four-byte values, 4 * 52 = 208, leave no padding, so comparing
    // and hashing the raw bytes sees field values only.
    static_assert(sizeof descs == 208);
    if (!m_reuse.samplers ||
        std::memcmp(descs.data(), m_reuse.samplerDescs.data(), sizeof descs) != 0) {
        const uint64_t key = HashBytes(descs.data(), sizeof descs, PIXEL_KEY_SEED);
        auto found = m_sampler_groups.find(key);
        const uint32_t group =
            found != m_sampler_groups.end() ? found->second : MakeSamplerGroup(key, descs.data());
        m_reuse.samplers = true;
        m_reuse.samplerGroup = group;
        m_reuse.samplerDescs = descs;
    }
    m_list->SetGraphicsRootDescriptorTable(
        3, {m_sampler_heap->GetGPUDescriptorHandleForHeapStart().ptr +
            uint64_t{m_reuse.samplerGroup} * m_increments[1]});
}

} // namespace gpu
