#pragma once

// The pipeline key: the console's blend, depth, stencil and rasteriser registers that a draw's
// pipeline depends on, zeroed whole and hashed whole. And the console-to-host value tables.

#include <cstdint>

#include "host/d3d12/types.h"

namespace gpu {

struct DeviceState;
struct VertexInput;
struct TargetRecord;

struct PipelineKey {
    uint64_t vsBlobKey;
    uint64_t psBlobKey;
    uint32_t attributeMask;
    uint32_t topology;
    uint32_t hasColour;
    uint32_t hasDepth;
    uint32_t element[16]; // format, input slot, byte offset << 16
    uint32_t blendEnable;
    uint32_t srcBlend;
    uint32_t dstBlend;
    uint32_t blendEquation;
    uint32_t writeMask;
    uint32_t depthEnable;
    uint32_t depthWrite;
    uint32_t depthFunc;
    uint32_t stencilEnable;
    uint32_t stencilFunc;
    uint32_t stencilReadMask;
    uint32_t stencilWriteMask;
    uint32_t stencilFail;
    uint32_t stencilDepthFail;
    uint32_t stencilPass;
    uint32_t cullEnable;
    uint32_t cullClockwise;
    uint32_t fillMode;
    int32_t depthBias;
    float slopeBias;
    uint32_t colourFormat;
    uint32_t padding; // keeps the hashed bytes defined
};
static_assert(sizeof(PipelineKey) == 184);

// Fills `key` (zeroed first) for a draw into the given targets (either may be null).
void FillPipelineKey(const DeviceState& state, const VertexInput& input, uint64_t vs_blob_key,
                     uint64_t ps_blob_key, const TargetRecord* colour, const TargetRecord* depth,
                     PipelineKey& key);
uint64_t PipelineKeyHash(const PipelineKey& key);

// Console blend factor to the colour and alpha factors; values not listed blend with One.
host::d3d12::Blend ColourBlendFactor(uint32_t console);
host::d3d12::Blend AlphaBlendFactor(uint32_t console);
host::d3d12::BlendOp BlendOperation(uint32_t console);
host::d3d12::ComparisonFunc Comparison(uint32_t console);
host::d3d12::StencilOp StencilOperation(uint32_t console);

} // namespace gpu
