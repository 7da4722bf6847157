/*
 * Builds the table of 16 input registers from either kind of vertex description. LayoutFromFvf
 * derives it from the bits of an FVF code, with everything in stream 0; ParseDeclaration walks a
 * shader's token words, which can switch streams and carry constants. Both advance a running
 * offset by VertexTypeSourceBytes, while VertexTypeInfo separately maps a type to its host format.
 */
#include "runtime/gpu/vertex_layout.h"

#include <algorithm>
#include <cstring>

#include "runtime/gpu/shader_objects.h"

namespace gpu {

// The last number is what the host format reads, which can exceed the guest size: 0x31 takes 8
// bytes for a 6-byte value, and 0x34 takes 4 for 3.
VertexTypeFormat VertexTypeInfo(uint32_t type) {
    switch (type) {
    case 0x11:
        return {dxgi::R16_SNORM, 0, 2};
    case 0x12:
        return {dxgi::R32_FLOAT, 0, 4};
    case 0x14:
        return {dxgi::R8_UNORM, 0, 1};
    case 0x15:
        return {dxgi::R16_SINT, 2, 2};
    case 0x16:
        return {dxgi::R32_UINT, 4, 4};
    case 0x21:
        return {dxgi::R16G16_SNORM, 0, 4};
    case 0x22:
        return {dxgi::R32G32_FLOAT, 0, 8};
    case 0x24:
        return {dxgi::R8G8_UNORM, 0, 2};
    case 0x25:
        return {dxgi::R16G16_SINT, 2, 4};
    case 0x31:
        return {dxgi::R16G16B16A16_SNORM, 1, 8};
    case 0x32:
        return {dxgi::R32G32B32_FLOAT, 0, 12};
    case 0x34:
        return {dxgi::R8G8B8A8_UNORM, 1, 4};
    case 0x35:
        return {dxgi::R16G16B16A16_SINT, 3, 8};
    case 0x40:
        return {dxgi::B8G8R8A8_UNORM, 0, 4};
    case 0x41:
        return {dxgi::R16G16B16A16_SNORM, 0, 8};
    case 0x42:
        return {dxgi::R32G32B32A32_FLOAT, 0, 16};
    case 0x44:
        return {dxgi::R8G8B8A8_UNORM, 0, 4};
    case 0x45:
        return {dxgi::R16G16B16A16_SINT, 2, 8};
    case 0x72:
        return {dxgi::R32G32B32_FLOAT, 5, 12};
    default:
        return {};
    }
}

uint32_t VertexTypeSourceBytes(uint32_t type) {
    const uint32_t kind = type & 0xF;
    const uint32_t components = (type >> 4) & 0xF;
    switch (kind) {
    case 0:
    case 6:
        return 4;
    case 1:
    case 5:
        return 2 * components;
    case 4:
        return components;
    default:
        return 4 * components;
    }
}

void LayoutFromFvf(uint32_t fvf, VertexLayout& layout) {
    layout = VertexLayout{};
    uint32_t offset = 0;
    // Values are packed in the order of the calls, so that order is the vertex's memory layout.
    // Code 0x142 puts register 0 at offset 0, register 3 at 12 and register 9 at 16, with a stride
    // of 24.
    auto place = [&](uint32_t reg, uint32_t type) {
        layout.attributes[reg] = {0, offset, type};
        offset += VertexTypeSourceBytes(type);
    };
    switch (fvf & 0xE) {
    case 0x2:
        place(0, 0x32);
        break;
    case 0x4:
        place(0, 0x42);
        break;
    case 0x6:
    case 0x8:
    case 0xA:
    case 0xC:
        place(0, 0x32);
        // Codes 0x6, 0x8, 0xA and 0xC give types 0x12, 0x22, 0x32 and 0x42, one to four floats.
        place(1, 0x12 + 0x10 * (((fvf & 0xE) - 0x6) / 2));
        break;
    default:
        break;
    }
    if (fvf & 0x10) {
        place(2, 0x32);
    }
    if (fvf & 0x20) {
        place(6, 0x12);
    }
    if (fvf & 0x40) {
        place(3, 0x40);
    }
    if (fvf & 0x80) {
        place(4, 0x40);
    }
    // Indexed by two bits per set from bit 16 up; the codes 0 to 3 mean 2, 3, 4 and 1 floats.
    static constexpr uint32_t TEXCOORD_TYPES[4] = {0x22, 0x32, 0x42, 0x12};
    const uint32_t sets = std::min((fvf >> 8) & 0xF, 4u);
    for (uint32_t i = 0; i < sets; ++i) {
        place(9 + i, TEXCOORD_TYPES[(fvf >> (16 + 2 * i)) & 3]);
    }
    layout.strides[0] = offset;
}

void VertexShader::ParseDeclaration() {
    layout.strides.fill(0);
    uint32_t stream = 0;
    uint32_t offset = 0;
    const size_t n = declaration.size();
    size_t i = 0;
    while (i < n && declaration[i] != DECLARATION_END) {
        const uint32_t word = declaration[i++];
        const uint32_t kind = word >> 29;
        if (kind == 4) {
            const uint32_t count = (word >> 25) & 0xF;
            const uint32_t first = word & 0xFF;
            // The constants' data sits among the tokens, four words each, so i must step over it
            // or the data would be read as tokens.
            for (uint32_t j = 0; j < count && i + 4 <= n; ++j, i += 4) {
                DeclarationConstant c;
                c.reg = first + j;
                std::memcpy(c.value.data(), &declaration[i], 16);
                constants.push_back(c);
            }
        } else if (kind == 2 && (word & (1u << 28))) {
            const uint32_t amount = (word >> 16) & 0xFF;
            // Bit 27 selects the unit of the gap: an amount of 3 skips 3 bytes when it is set, 12
            // when clear.
            offset += (word & (1u << 27)) ? amount : amount * 4;
        } else if (kind == 2) {
            const uint32_t type = (word >> 16) & 0xFF;
            if (type != 0x02) {
                layout.attributes[word & 0xF] = {int32_t(stream), offset, type};
                offset += VertexTypeSourceBytes(type);
            }
        } else if (kind == 1 && !(word & (1u << 28))) {
            // Saves how far this stream got, so coming back to it continues there: after 12 bytes
            // of stream 0 and a visit to stream 1, stream 0 resumes at 12.
            layout.strides[stream] = std::max(layout.strides[stream], offset);
            stream = word & 0xF;
            offset = layout.strides[stream];
        }
    }
    // No switch follows the last stream, so its size is stored here.
    layout.strides[stream] = std::max(layout.strides[stream], offset);
}

} // namespace gpu
