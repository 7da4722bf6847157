/*
 * Defines plain values that describe graphics objects, with defaults so that a caller sets just
 * the fields that differ. The descriptions nest: GraphicsPipelineStateDesc gathers shader words,
 * blend, raster, depth and vertex input, and TextureCopyLocation wraps a placed footprint.
 * Pointers inside them are raw and keep nothing alive, so their targets must outlive the use of
 * the description; shared ownership goes through the Ref aliases at the end. The little logic here
 * is the Failed test and a few factories that fill a description in one call.
 */
#pragma once

// The vocabulary the renderer speaks to the graphics layer: formats, resource states, heap
// kinds, descriptor handles and the descriptions of resources, views, samplers and pipelines.
// Numbers are the ones the renderer's tables and keys hold (formats by their DXGI numbers).

#include <cstdint>
#include <memory>
#include <vector>

namespace host::d3d12 {

// HRESULT-style results.
using Result = int32_t;
inline constexpr Result S_OK = 0;
// The literal exceeds the range of int32_t, so the cast is what turns it into the negative number
// that Failed looks for.
inline constexpr Result E_FAIL = static_cast<Result>(0x80004005);
inline constexpr Result E_OUTOFMEMORY = static_cast<Result>(0x8007000E);
inline constexpr Result E_INVALIDARG = static_cast<Result>(0x80070057);
inline constexpr Result DXGI_ERROR_NOT_FOUND = static_cast<Result>(0x887A0002);
inline constexpr Result DXGI_ERROR_UNSUPPORTED = static_cast<Result>(0x887A0004);
// The top bit is clear, so this status is positive and Failed returns false for it; code that
// cares about occlusion has to compare against it by name.
inline constexpr Result DXGI_STATUS_OCCLUDED = static_cast<Result>(0x087A0001);
inline constexpr bool Failed(Result r) {
    return r < 0;
}

enum Format : uint32_t {
    FORMAT_UNKNOWN = 0,
    FORMAT_R32G32B32A32_FLOAT = 2,
    FORMAT_R32G32B32_FLOAT = 6,
    FORMAT_R16G16B16A16_SNORM = 13,
    FORMAT_R16G16B16A16_SINT = 14,
    FORMAT_R32G32_FLOAT = 16,
    FORMAT_R8G8B8A8_UNORM = 28,
    FORMAT_R16G16_SNORM = 37,
    FORMAT_R16G16_SINT = 38,
    FORMAT_R32_FLOAT = 41,
    FORMAT_R32_UINT = 42,
    // One 32-bit layout under three names: typeless for the resource itself, D24_UNORM_S8_UINT for
    // its depth view and R24_UNORM_X8_TYPELESS for reading the depth in a shader.
    FORMAT_R24G8_TYPELESS = 44,
    FORMAT_D24_UNORM_S8_UINT = 45,
    FORMAT_R24_UNORM_X8_TYPELESS = 46,
    FORMAT_R8G8_UNORM = 49,
    FORMAT_R16_UINT = 57,
    FORMAT_R16_SNORM = 58,
    FORMAT_R16_SINT = 59,
    FORMAT_R8_UNORM = 61,
    FORMAT_BC1_UNORM = 71,
    FORMAT_BC2_UNORM = 74,
    FORMAT_BC3_UNORM = 77,
    FORMAT_B8G8R8A8_UNORM = 87,
};

// Bytes of one texel, or of one 4x4 block for the block-compressed formats; 0 when unknown.
uint32_t FormatBytes(Format format);
// Sizes of these formats are counted in blocks, with partial blocks rounded up: a 10x10 BC1 level
// is 3x3 blocks of 8 bytes, 72 bytes before any row alignment.
bool IsBlockCompressed(Format format);

// Apart from the two zero names these are bits that can be joined with |. The enum is unscoped, so
// the joined value is an integer and needs a cast to become a ResourceStates again.
enum ResourceStates : uint32_t {
    RESOURCE_STATE_COMMON = 0,
    // Shares the value 0 with COMMON, so the two cannot be told apart at run time or both be cases
    // of one switch.
    RESOURCE_STATE_PRESENT = 0,
    RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER = 0x1,
    RESOURCE_STATE_INDEX_BUFFER = 0x2,
    RESOURCE_STATE_RENDER_TARGET = 0x4,
    RESOURCE_STATE_DEPTH_WRITE = 0x10,
    RESOURCE_STATE_DEPTH_READ = 0x20,
    RESOURCE_STATE_PIXEL_SHADER_RESOURCE = 0x80,
    RESOURCE_STATE_COPY_DEST = 0x400,
    RESOURCE_STATE_COPY_SOURCE = 0x800,
    // A union of read bits: 0x800 + 0x200 + 0x80 + 0x40 + 0x2 + 0x1. The bits 0x200 and 0x40 have
    // no name of their own in this enum.
    RESOURCE_STATE_GENERIC_READ = 0xAC3,
};

enum class HeapType : uint32_t { Default = 1, Upload = 2, Readback = 3 };
enum class ResourceDimension : uint32_t { Buffer = 1, Texture2D = 3, Texture3D = 4 };

enum ResourceFlags : uint32_t {
    RESOURCE_FLAG_NONE = 0,
    RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1,
    RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2,
};

struct ResourceDesc {
    ResourceDimension dimension = ResourceDimension::Buffer;
    uint64_t width = 0; // bytes for a buffer
    uint32_t height = 1;
    // Depth slices for Texture3D, array layers for Texture2D; a cube map is a 2D texture with six
    // layers.
    uint16_t depthOrArraySize = 1;
    uint16_t mipLevels = 1;
    Format format = FORMAT_UNKNOWN;
    uint32_t sampleCount = 1;
    uint32_t flags = RESOURCE_FLAG_NONE;

    static ResourceDesc Buffer(uint64_t bytes) { return {ResourceDimension::Buffer, bytes}; }
    // Fills the aggregate by position, so reordering the members of ResourceDesc would silently
    // change what this builds. The sample count is fixed at 1; a multisampled texture sets
    // sampleCount afterwards.
    static ResourceDesc Tex2D(Format f, uint64_t w, uint32_t h, uint16_t array = 1,
                              uint16_t mips = 1, uint32_t flags = RESOURCE_FLAG_NONE) {
        return {ResourceDimension::Texture2D, w, h, array, mips, f, 1, flags};
    }
};

// Colour and depth-stencil values sit side by side, and the format tells which of them applies.
struct ClearValue {
    Format format = FORMAT_UNKNOWN;
    float colour[4] = {0, 0, 0, 0};
    float depth = 1.0f;
    uint8_t stencil = 0;
};

enum class DescriptorHeapType : uint32_t { CbvSrvUav = 0, Sampler = 1, Rtv = 2, Dsv = 3 };

// CPU and GPU handles are separate types around the same integer, so passing one for the other
// does not compile.
struct CpuDescriptorHandle {
    uint64_t ptr = 0;
};
struct GpuDescriptorHandle {
    uint64_t ptr = 0;
};

enum class SrvDimension : uint32_t { Texture2D = 4, Texture3D = 8, TextureCube = 9 };

struct ShaderResourceViewDesc {
    Format format = FORMAT_B8G8R8A8_UNORM;
    SrvDimension dimension = SrvDimension::Texture2D;
    // The view starts at this mip and spans mipLevels of them: 2 with a count of 3 covers mips 2,
    // 3 and 4. The defaults show mip 0 alone.
    uint32_t mostDetailedMip = 0;
    uint32_t mipLevels = 1;
};

// Built from bits: 0x1 linear between mips, 0x4 linear magnification, 0x10 linear minification,
// 0x80 comparison. So 0x94 is 0x80 + 0x10 + 0x4.
enum Filter : uint32_t {
    FILTER_MIN_MAG_MIP_POINT = 0,
    FILTER_MIP_LINEAR = 0x1,
    FILTER_MAG_LINEAR = 0x4,
    FILTER_MIN_LINEAR = 0x10,
    FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
    // Holds the three linear bits plus 0x40, so finding the linear bits set does not rule out
    // anisotropic filtering.
    FILTER_ANISOTROPIC = 0x55,
    FILTER_COMPARISON = 0x80,
    FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
    FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
};

enum class AddressMode : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };

// From Never to Always, the value minus 1 is a mask of less (1), equal (2) and greater (4):
// LessEqual is 4, and 3 = 1 + 2. None lies outside that scheme.
enum class ComparisonFunc : uint32_t {
    None = 0,
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8,
};

// Laid out as the platform's sampler description: 52 bytes, hashed whole by sampler caches.
struct SamplerDesc {
    Filter filter = FILTER_MIN_MAG_MIP_POINT;
    AddressMode addressU = AddressMode::Clamp;
    AddressMode addressV = AddressMode::Clamp;
    AddressMode addressW = AddressMode::Clamp;
    float mipLodBias = 0;
    uint32_t maxAnisotropy = 0;
    ComparisonFunc comparisonFunc = ComparisonFunc::None;
    float borderColour[4] = {0, 0, 0, 0};
    float minLod = 0;
    // With both limits at 0 sampling stays on the view's most detailed mip; a sampler meant to use
    // smaller mips has to raise this.
    float maxLod = 0;
};
// Thirteen 4-byte members leave no padding. Padding bytes could differ between equal descriptions
// and make a hash over the whole struct miss.
static_assert(sizeof(SamplerDesc) == 52);

struct Viewport {
    float topLeftX = 0, topLeftY = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// The right, bottom and back edges are exclusive, so left 4 and right 8 span four texels, and the
// default box is empty.
struct Box {
    uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 0;
};

// The pipeline fixes this broad class, while PrimitiveTopology picks list or strip within it; a
// TriangleStrip draw needs a Triangle pipeline.
enum class PrimitiveTopologyType : uint32_t { Point = 1, Line = 2, Triangle = 3 };
enum class PrimitiveTopology : uint32_t {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
};

enum class Blend : uint32_t {
    Zero = 1,
    One = 2,
    SrcColor = 3,
    InvSrcColor = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColor = 9,
    InvDestColor = 10,
    SrcAlphaSat = 11,
    BlendFactor = 14,
    InvBlendFactor = 15,
    // The factor's alpha in every channel, where the platform's table has no such entry.
    BlendFactorAlpha = 0x100,
    // Both extra values lie far above 15, the last platform factor here, so they cannot collide
    // with one but need translating before use.
    InvBlendFactorAlpha = 0x101,
};
// Subtract is source minus destination and RevSubtract the reverse; Min and Max ignore the blend
// factors.
enum class BlendOp : uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };
// The Sat forms stop at the ends of the 8-bit range, while Incr takes 255 to 0 and Decr takes 0 to
// 255.
enum class StencilOp : uint32_t {
    Keep = 1,
    Zero = 2,
    Replace = 3,
    IncrSat = 4,
    DecrSat = 5,
    Invert = 6,
    Incr = 7,
    Decr = 8,
};
enum class FillMode : uint32_t { Wireframe = 2, Solid = 3 };
enum class CullMode : uint32_t { None = 1, Front = 2, Back = 3 };

struct RenderTargetBlendDesc {
    bool blendEnable = false;
    Blend srcBlend = Blend::One;
    Blend destBlend = Blend::Zero;
    BlendOp blendOp = BlendOp::Add;
    Blend srcBlendAlpha = Blend::One;
    Blend destBlendAlpha = Blend::Zero;
    BlendOp blendOpAlpha = BlendOp::Add;
    uint8_t renderTargetWriteMask = 0xF; // red 1, green 2, blue 4, alpha 8
};

struct RasterizerDesc {
    FillMode fillMode = FillMode::Solid;
    CullMode cullMode = CullMode::None;
    // Decides which winding counts as front, and so affects both cullMode and the choice between
    // the front and back stencil operations.
    bool frontCounterClockwise = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0;
    float slopeScaledDepthBias = 0;
    bool depthClipEnable = true;
};

struct DepthStencilOpDesc {
    StencilOp stencilFailOp = StencilOp::Keep;
    StencilOp stencilDepthFailOp = StencilOp::Keep;
    StencilOp stencilPassOp = StencilOp::Keep;
    ComparisonFunc stencilFunc = ComparisonFunc::Always;
};

struct DepthStencilDesc {
    bool depthEnable = false;
    bool depthWriteAll = false;
    ComparisonFunc depthFunc = ComparisonFunc::Less;
    bool stencilEnable = false;
    uint8_t stencilReadMask = 0xFF;
    uint8_t stencilWriteMask = 0xFF;
    DepthStencilOpDesc frontFace;
    DepthStencilOpDesc backFace;
};

// One vertex attribute; the semantic is always "ATTR" with the register as its index.
struct InputElementDesc {
    uint32_t semanticIndex = 0;
    Format format = FORMAT_UNKNOWN;
    uint32_t inputSlot = 0;
    uint32_t alignedByteOffset = 0;
};

// Compiled SPIR-V words.
struct ShaderBytecode {
    const uint32_t* code = nullptr;
    // A count of 32-bit words; the size in bytes is four times this.
    size_t words = 0;
};

class RootSignature;

// One blend description and one colour format serve whatever number of render targets is set. The
// vector and pointers inside mean this struct cannot be hashed or compared as raw bytes the way
// SamplerDesc can.
struct GraphicsPipelineStateDesc {
    const RootSignature* rootSignature = nullptr;
    ShaderBytecode vs, ps, gs;
    RenderTargetBlendDesc blend;
    uint32_t sampleMask = 0xFFFFFFFF;
    RasterizerDesc rasterizer;
    DepthStencilDesc depthStencil;
    std::vector<InputElementDesc> inputLayout;
    PrimitiveTopologyType topologyType = PrimitiveTopologyType::Triangle;
    uint32_t numRenderTargets = 0;
    Format rtvFormat = FORMAT_UNKNOWN;
    Format dsvFormat = FORMAT_UNKNOWN;
};

enum class ShaderVisibility : uint32_t { All = 0, Vertex = 1, Pixel = 5 };
enum class RootParameterType : uint32_t { DescriptorTable = 0, Cbv = 2 };
enum class DescriptorRangeType : uint32_t { Srv = 0, Sampler = 3 };

// The type selects the fields that count: shaderRegister for a Cbv, the range fields for a table.
// An Srv table with 16 descriptors from base register 0 covers t0 to t15.
struct RootParameter {
    RootParameterType type = RootParameterType::Cbv;
    ShaderVisibility visibility = ShaderVisibility::All;
    uint32_t shaderRegister = 0; // a root constant-buffer view's register
    DescriptorRangeType rangeType = DescriptorRangeType::Srv; // a table's one range
    uint32_t numDescriptors = 0;
    uint32_t baseShaderRegister = 0;
};

struct RootSignatureDesc {
    std::vector<RootParameter> parameters;
    bool allowInputAssemblerInputLayout = true;
};

struct VertexBufferView {
    uint64_t bufferLocation = 0;
    uint32_t sizeInBytes = 0;
    uint32_t strideInBytes = 0;
};
struct IndexBufferView {
    uint64_t bufferLocation = 0;
    uint32_t sizeInBytes = 0;
    Format format = FORMAT_R16_UINT;
};

struct SubresourceFootprint {
    Format format = FORMAT_UNKNOWN;
    uint32_t width = 0, height = 0, depth = 0;
    // Bytes from one row to the next, or one row of blocks. 100 texels of R8G8B8A8 take 400 bytes,
    // which ROW_PITCH_ALIGNMENT rounds up to 512.
    uint32_t rowPitch = 0;
};
struct PlacedSubresourceFootprint {
    uint64_t offset = 0;
    SubresourceFootprint footprint;
};

class Resource;
// The type says which half is valid: a subresource index for a texture, or a footprint for texel
// data laid out in a buffer. Indices run through the mips of a layer first, so mip 2 of layer 1 in
// a texture with 5 mips is 1 * 5 + 2 = 7.
struct TextureCopyLocation {
    enum class Type : uint32_t { SubresourceIndex = 0, PlacedFootprint = 1 };
    Resource* resource = nullptr;
    Type type = Type::SubresourceIndex;
    uint32_t subresourceIndex = 0;
    PlacedSubresourceFootprint placedFootprint;

    static TextureCopyLocation Subresource(Resource* r, uint32_t index = 0) {
        TextureCopyLocation l;
        l.resource = r;
        l.subresourceIndex = index;
        return l;
    }
    static TextureCopyLocation Footprint(Resource* r, const PlacedSubresourceFootprint& f) {
        TextureCopyLocation l;
        l.resource = r;
        l.type = Type::PlacedFootprint;
        l.placedFootprint = f;
        return l;
    }
};

inline constexpr uint32_t PLACEMENT_ALIGNMENT = 512;
inline constexpr uint32_t ROW_PITCH_ALIGNMENT = 256;
inline constexpr uint32_t CONSTANT_BUFFER_ALIGNMENT = 256;

// Format support as the platform reports it.
enum FormatSupport1 : uint32_t {
    FORMAT_SUPPORT1_TEXTURE2D = 0x20,
    FORMAT_SUPPORT1_SHADER_SAMPLE = 0x200, // sampled with linear filtering
    FORMAT_SUPPORT1_SHADER_SAMPLE_COMPARISON = 0x400,
    FORMAT_SUPPORT1_RENDER_TARGET = 0x4000,
    FORMAT_SUPPORT1_DEPTH_STENCIL = 0x10000,
};

// Counted references, as the platform's objects are.
template <class T>
using Ref = std::shared_ptr<T>;
using AnyRef = std::shared_ptr<void>;

} // namespace host::d3d12
