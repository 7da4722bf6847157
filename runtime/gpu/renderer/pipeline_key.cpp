/*
 * Gathers the register state a draw's pipeline depends on into one flat key, hashes that key, and
 * translates console register values into D3D12 enums. FillPipelineKey stores raw console values,
 * so the tables further down are not applied here. A group of fields whose feature is switched off
 * stays zero, so stale registers do not split otherwise equal keys. The hash covers the raw bytes
 * of the struct and therefore relies on the zeroing done first.
 */
#include "runtime/gpu/renderer/pipeline_key.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/records.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/vertex_input.h"

namespace gpu {

namespace d3d = host::d3d12;

namespace {

constexpr uint32_t M_BLEND_ENABLE = 0x304;
constexpr uint32_t M_POLYGON_OFFSET_FILL = 0x338;
constexpr uint32_t M_BLEND_SRC = 0x344;
constexpr uint32_t M_BLEND_DST = 0x348;
constexpr uint32_t M_BLEND_EQUATION = 0x350;
constexpr uint32_t M_DEPTH_FUNC = 0x354;
constexpr uint32_t M_COLOUR_MASK = 0x358;
constexpr uint32_t M_DEPTH_WRITE = 0x35C;
constexpr uint32_t M_STENCIL_WRITE_MASK = 0x360;
constexpr uint32_t M_STENCIL_FUNC = 0x364;
constexpr uint32_t M_STENCIL_READ_MASK = 0x36C;
constexpr uint32_t M_STENCIL_DEPTH_FAIL = 0x374;
constexpr uint32_t M_STENCIL_PASS = 0x378;
constexpr uint32_t M_SLOPE_BIAS = 0x384;
constexpr uint32_t M_DEPTH_BIAS = 0x388;
constexpr uint32_t RS_FILL_MODE = 139;
constexpr uint32_t RS_DEPTH_TEST = 143;
constexpr uint32_t RS_STENCIL_ENABLE = 144;
constexpr uint32_t RS_STENCIL_FAIL = 145;
constexpr uint32_t RS_CULL_MODE = 147;
constexpr uint32_t CULL_CLOCKWISE = 0x900;

} // namespace

void FillPipelineKey(const DeviceState& state, const VertexInput& input, uint64_t vs_blob_key,
                     uint64_t ps_blob_key, const TargetRecord* colour, const TargetRecord* depth,
                     PipelineKey& key) {
    // This has to come before any field is set: it also clears the padding member and the elements
    // of unused attributes, which the hash reads too.
    std::memset(&key, 0, sizeof key);
    key.vsBlobKey = vs_blob_key;
    key.psBlobKey = ps_blob_key;
    key.attributeMask = input.attributeMask;
    key.topology = input.topology;
    key.hasColour = colour != nullptr;
    key.hasDepth = depth != nullptr;
    for (uint32_t r = 0; r < 16; ++r) {
        if (input.attributeMask & (1u << r)) {
            const VertexInputElement& e = input.attributes[r];
            // Format goes in the low byte, slot in the next, offset in the upper half: format 6,
            // slot 1, offset 12 gives 0x000C0106. A format or slot above 255 would spill into its
            // neighbour.
            key.element[r] = uint32_t{e.format} | uint32_t{e.slot} << 8 | uint32_t{e.offset} << 16;
        }
    }
    key.blendEnable = state.Method(M_BLEND_ENABLE);
    if (key.blendEnable) {
        key.srcBlend = state.Method(M_BLEND_SRC);
        key.dstBlend = state.Method(M_BLEND_DST);
        key.blendEquation = state.Method(M_BLEND_EQUATION);
    }
    // The register holds one flag in the low bit of each byte, and the key holds D3D12's order of
    // red 1, green 2, blue 4, alpha 8. So 0x01010101 becomes 15 and 0x00010100 becomes 3.
    const uint32_t mask = state.Method(M_COLOUR_MASK);
    key.writeMask = ((mask >> 16) & 1 ? 1u : 0u) | ((mask >> 8) & 1 ? 2u : 0u) |
                    (mask & 1 ? 4u : 0u) | ((mask >> 24) & 1 ? 8u : 0u);
    // Without a depth target both enables stay zero, which also skips the two blocks below.
    if (depth) {
        key.depthEnable = state.renderStates[RS_DEPTH_TEST];
        key.stencilEnable = state.renderStates[RS_STENCIL_ENABLE];
    }
    if (key.depthEnable) {
        key.depthWrite = state.Method(M_DEPTH_WRITE) != 0;
        key.depthFunc = state.Method(M_DEPTH_FUNC);
    }
    if (key.stencilEnable) {
        key.stencilFunc = state.Method(M_STENCIL_FUNC);
        key.stencilReadMask = state.Method(M_STENCIL_READ_MASK);
        key.stencilWriteMask = state.Method(M_STENCIL_WRITE_MASK);
        key.stencilFail = state.renderStates[RS_STENCIL_FAIL];
        key.stencilDepthFail = state.Method(M_STENCIL_DEPTH_FAIL);
        key.stencilPass = state.Method(M_STENCIL_PASS);
    }
    key.cullEnable = input.topology == 2 && state.renderStates[RS_CULL_MODE] != 0;
    key.cullClockwise = state.renderStates[RS_CULL_MODE] == CULL_CLOCKWISE;
    key.fillMode = state.renderStates[RS_FILL_MODE];
    if (input.topology == 2 && state.Method(M_POLYGON_OFFSET_FILL) != 0 && depth) {
        const float bias = std::bit_cast<float>(state.Method(M_DEPTH_BIAS));
        // The bias is divided by the depth range zScale and expressed in steps of a 24-bit depth
        // buffer. With zScale 65535 a bias of 1 becomes 256; a zero zScale gives 0 instead of a
        // division by zero.
        key.depthBias = static_cast<int32_t>(
            state.zScale != 0 ? std::lroundf(bias * 16777215.0f / state.zScale) : 0);
        // Slope bias multiplies the depth change per pixel, which shrinks as the host target
        // grows. A 640-wide guest target drawn at 1280 halves that change, so the factor is
        // doubled; a zero guest width leaves it as it is.
        const float ratio = depth->guestWidth ? static_cast<float>(depth->hostWidth) /
                                                    static_cast<float>(depth->guestWidth)
                                              : 1.0f;
        key.slopeBias = std::bit_cast<float>(state.Method(M_SLOPE_BIAS)) * ratio;
    }
    key.colourFormat = colour ? colour->format : 0;
}

// Two keys hash alike only if their bytes match, so pass keys that FillPipelineKey zeroed and
// filled. Floats count by their bits: slope biases of 0.0 and -0.0 differ.
uint64_t PipelineKeyHash(const PipelineKey& key) {
    return HashBytes(&key, sizeof key, PIXEL_KEY_SEED);
}

d3d::Blend ColourBlendFactor(uint32_t console) {
    switch (console) {
    case 0:
        return d3d::Blend::Zero;
    case 0x300:
        return d3d::Blend::SrcColor;
    case 0x301:
        return d3d::Blend::InvSrcColor;
    case 0x302:
        return d3d::Blend::SrcAlpha;
    case 0x303:
        return d3d::Blend::InvSrcAlpha;
    case 0x304:
        return d3d::Blend::DestAlpha;
    case 0x305:
        return d3d::Blend::InvDestAlpha;
    case 0x306:
        return d3d::Blend::DestColor;
    case 0x307:
        return d3d::Blend::InvDestColor;
    case 0x308:
        return d3d::Blend::SrcAlphaSat;
    case 0x8001:
        return d3d::Blend::BlendFactor;
    case 0x8002:
        return d3d::Blend::InvBlendFactor;
    // The constant's alpha, not its colour, in every channel.
    case 0x8003:
        return d3d::Blend::BlendFactorAlpha;
    case 0x8004:
        return d3d::Blend::InvBlendFactorAlpha;
    default:
        return d3d::Blend::One;
    }
}

// D3D12 does not accept colour factors in the alpha slots, so each becomes its alpha counterpart:
// 0x300 is SrcColor for colour but SrcAlpha here. Factors without a case of their own go through
// the colour table.
d3d::Blend AlphaBlendFactor(uint32_t console) {
    switch (console) {
    case 0x300:
        return d3d::Blend::SrcAlpha;
    case 0x301:
        return d3d::Blend::InvSrcAlpha;
    case 0x306:
        return d3d::Blend::DestAlpha;
    case 0x307:
        return d3d::Blend::InvDestAlpha;
    case 0x8001:
        return d3d::Blend::BlendFactor;
    case 0x8002:
        return d3d::Blend::InvBlendFactor;
    default:
        return ColourBlendFactor(console);
    }
}

// Unlisted values add, including the zero a key holds while blending is off.
d3d::BlendOp BlendOperation(uint32_t console) {
    switch (console) {
    case 0x8007:
        return d3d::BlendOp::Min;
    case 0x8008:
        return d3d::BlendOp::Max;
    case 0x800A:
        return d3d::BlendOp::Subtract;
    case 0x800B:
        return d3d::BlendOp::RevSubtract;
    default:
        return d3d::BlendOp::Add;
    }
}

// Unlisted values, zero and 0x207 among them, always pass.
d3d::ComparisonFunc Comparison(uint32_t console) {
    switch (console) {
    case 0x200:
        return d3d::ComparisonFunc::Never;
    case 0x201:
        return d3d::ComparisonFunc::Less;
    case 0x202:
        return d3d::ComparisonFunc::Equal;
    case 0x203:
        return d3d::ComparisonFunc::LessEqual;
    case 0x204:
        return d3d::ComparisonFunc::Greater;
    case 0x205:
        return d3d::ComparisonFunc::NotEqual;
    case 0x206:
        return d3d::ComparisonFunc::GreaterEqual;
    default:
        return d3d::ComparisonFunc::Always;
    }
}

// Zero is a real operation here, not the fallback: it clears the stencil value, while unlisted
// values keep it. The IncrSat and DecrSat cases clamp at the ends of the range; Incr and Decr wrap
// round.
d3d::StencilOp StencilOperation(uint32_t console) {
    switch (console) {
    case 0:
        return d3d::StencilOp::Zero;
    case 0x1E01:
        return d3d::StencilOp::Replace;
    case 0x1E02:
        return d3d::StencilOp::IncrSat;
    case 0x1E03:
        return d3d::StencilOp::DecrSat;
    case 0x150A:
        return d3d::StencilOp::Invert;
    case 0x8507:
        return d3d::StencilOp::Incr;
    case 0x8508:
        return d3d::StencilOp::Decr;
    default:
        return d3d::StencilOp::Keep;
    }
}

} // namespace gpu
