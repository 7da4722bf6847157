/*
 * Translates D3D12 formats and comparison functions to Vulkan and gives the byte size of each
 * format. The switches must stay in step: a format added to ToVk also needs its size in
 * FormatBytes and, if it is compressed, an entry in IsBlockCompressed, because
 * GetCopyableFootprints combines those two.
 */
#include "host/d3d12/internal.h"

namespace host::d3d12 {

// FORMAT_UNKNOWN and values without a case give VK_FORMAT_UNDEFINED.
VkFormat ToVk(Format format) {
    switch (format) {
    case FORMAT_R32G32B32A32_FLOAT:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case FORMAT_R32G32B32_FLOAT:
        return VK_FORMAT_R32G32B32_SFLOAT;
    case FORMAT_R16G16B16A16_SNORM:
        return VK_FORMAT_R16G16B16A16_SNORM;
    case FORMAT_R16G16B16A16_SINT:
        return VK_FORMAT_R16G16B16A16_SINT;
    case FORMAT_R32G32_FLOAT:
        return VK_FORMAT_R32G32_SFLOAT;
    case FORMAT_R8G8B8A8_UNORM:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case FORMAT_R16G16_SNORM:
        return VK_FORMAT_R16G16_SNORM;
    case FORMAT_R16G16_SINT:
        return VK_FORMAT_R16G16_SINT;
    case FORMAT_R32_FLOAT:
        return VK_FORMAT_R32_SFLOAT;
    case FORMAT_R32_UINT:
        return VK_FORMAT_R32_UINT;
    // The typeless, depth and depth-read names share one Vulkan format, as Vulkan has no typeless
    // formats and selects depth or stencil by the aspect of a view.
    case FORMAT_R24G8_TYPELESS:
    case FORMAT_D24_UNORM_S8_UINT:
    case FORMAT_R24_UNORM_X8_TYPELESS:
        return VK_FORMAT_D24_UNORM_S8_UINT;
    case FORMAT_R8G8_UNORM:
        return VK_FORMAT_R8G8_UNORM;
    case FORMAT_R16_UINT:
        return VK_FORMAT_R16_UINT;
    case FORMAT_R16_SNORM:
        return VK_FORMAT_R16_SNORM;
    case FORMAT_R16_SINT:
        return VK_FORMAT_R16_SINT;
    case FORMAT_R8_UNORM:
        return VK_FORMAT_R8_UNORM;
    case FORMAT_BC1_UNORM:
        // The RGBA variant keeps BC1's one-bit alpha; the RGB variant would read those texels as
        // opaque.
        return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case FORMAT_BC2_UNORM:
        return VK_FORMAT_BC2_UNORM_BLOCK;
    case FORMAT_BC3_UNORM:
        return VK_FORMAT_BC3_UNORM_BLOCK;
    case FORMAT_B8G8R8A8_UNORM:
        return VK_FORMAT_B8G8R8A8_UNORM;
    case FORMAT_UNKNOWN:
        break;
    }
    return VK_FORMAT_UNDEFINED;
}

// Bytes per texel, or per 4x4 block for the BC formats: BC1 takes 8 for 16 texels, BC2 and BC3
// take 16. Unknown formats give 0, so a size computed from them is 0 too.
uint32_t FormatBytes(Format format) {
    switch (format) {
    case FORMAT_R32G32B32A32_FLOAT:
        return 16;
    case FORMAT_R32G32B32_FLOAT:
        return 12;
    case FORMAT_R16G16B16A16_SNORM:
    case FORMAT_R16G16B16A16_SINT:
    case FORMAT_R32G32_FLOAT:
    case FORMAT_BC1_UNORM:
        return 8;
    case FORMAT_BC2_UNORM:
    case FORMAT_BC3_UNORM:
        return 16;
    case FORMAT_R8G8B8A8_UNORM:
    case FORMAT_R16G16_SNORM:
    case FORMAT_R16G16_SINT:
    case FORMAT_R32_FLOAT:
    case FORMAT_R32_UINT:
    case FORMAT_R24G8_TYPELESS:
    case FORMAT_D24_UNORM_S8_UINT:
    case FORMAT_R24_UNORM_X8_TYPELESS:
    case FORMAT_B8G8R8A8_UNORM:
        return 4;
    case FORMAT_R8G8_UNORM:
    case FORMAT_R16_UINT:
    case FORMAT_R16_SNORM:
    case FORMAT_R16_SINT:
        return 2;
    case FORMAT_R8_UNORM:
        return 1;
    case FORMAT_UNKNOWN:
        break;
    }
    return 0;
}

// Tells callers whether FormatBytes counts blocks or texels.
bool IsBlockCompressed(Format format) {
    return format == FORMAT_BC1_UNORM || format == FORMAT_BC2_UNORM || format == FORMAT_BC3_UNORM;
}

VkCompareOp ToVk(ComparisonFunc func) {
    switch (func) {
    case ComparisonFunc::Never:
        return VK_COMPARE_OP_NEVER;
    case ComparisonFunc::Less:
        return VK_COMPARE_OP_LESS;
    case ComparisonFunc::Equal:
        return VK_COMPARE_OP_EQUAL;
    case ComparisonFunc::LessEqual:
        return VK_COMPARE_OP_LESS_OR_EQUAL;
    case ComparisonFunc::Greater:
        return VK_COMPARE_OP_GREATER;
    case ComparisonFunc::NotEqual:
        return VK_COMPARE_OP_NOT_EQUAL;
    case ComparisonFunc::GreaterEqual:
        return VK_COMPARE_OP_GREATER_OR_EQUAL;
    // None has no Vulkan counterpart and becomes a comparison that passes every time, the same as
    // Always.
    case ComparisonFunc::None:
    case ComparisonFunc::Always:
        break;
    }
    return VK_COMPARE_OP_ALWAYS;
}

} // namespace host::d3d12
