/*
 * Builds vertex declarations and format masks by hand and checks the layouts, constants and index
 * lists made from them. Stream, Load, the Skip helpers and Constants encode declaration words, and
 * Parse runs them through ParseDeclaration; LayoutFromFvf fills the same VertexLayout from a bit
 * mask. The primitive tests stand apart and go through List, which expands a primitive into host
 * indices.
 */
#include "runtime/gpu/vertex_layout.h"

#include <gtest/gtest.h>

#include "runtime/gpu/primitive.h"
#include "runtime/gpu/shader_objects.h"

namespace gpu {
namespace {

constexpr uint32_t Stream(uint32_t s) {
    return 0x20000000 | s;
}
// The type starts at bit 16, above the register: Load(3, 0x40) gives 0x40400003.
constexpr uint32_t Load(uint32_t reg, uint32_t type) {
    return 0x40000000 | type << 16 | reg;
}
constexpr uint32_t SkipWords(uint32_t n) {
    return 0x50000000 | n << 16;
}
// Bit 27 is the one difference from SkipWords and makes the count bytes instead of 4-byte words.
constexpr uint32_t SkipBytes(uint32_t n) {
    return 0x58000000 | n << 16;
}
// The record count starts at bit 25, so Constants(10, 2) is 0x8400000A. Four raw words per record
// are expected after it.
constexpr uint32_t Constants(uint32_t first, uint32_t n) {
    return 0x80000000 | n << 25 | first;
}

// A list without DECLARATION_END is accepted and ends with its last word.
VertexShader Parse(std::vector<uint32_t> words) {
    VertexShader vs;
    vs.declaration = std::move(words);
    vs.ParseDeclaration();
    return vs;
}

TEST(Declaration, StreamsRegistersAndStrides) {
    const VertexShader vs =
        Parse({Stream(0), Load(0, 0x32), Load(3, 0x40), Stream(1), Load(9, 0x22), DECLARATION_END});
    EXPECT_EQ(vs.layout.strides[0], 16u);
    EXPECT_EQ(vs.layout.strides[1], 8u);
    EXPECT_EQ(vs.layout.attributes[0].offset, 0u);
    EXPECT_EQ(vs.layout.attributes[3].offset, 12u);
    EXPECT_EQ(vs.layout.attributes[3].type, 0x40u);
    EXPECT_EQ(vs.layout.attributes[9].stream, 1);
    EXPECT_EQ(vs.layout.attributes[9].offset, 0u);
    EXPECT_EQ(vs.layout.attributes[1].stream, -1);
}

TEST(Declaration, SkipsTypeNoneAndContinuedStreams) {
    EXPECT_EQ(Parse({SkipWords(2), Load(0, 0x12)}).layout.attributes[0].offset, 8u);
    EXPECT_EQ(Parse({SkipBytes(3), Load(0, 0x12)}).layout.attributes[0].offset, 3u);
    // Type 0x02 (none) leaves the register unused and the offset where it was.
    const VertexShader none = Parse({Load(1, 0x02), Load(2, 0x12)});
    EXPECT_EQ(none.layout.attributes[1].stream, -1);
    EXPECT_EQ(none.layout.attributes[2].offset, 0u);
    // Stream 0, stream 1, stream 0 again: stream 0 continues at its earlier size.
    const VertexShader again = Parse({Stream(0), Load(0, 0x32), Stream(1), Load(1, 0x12), Stream(0),
                                      Load(2, 0x44), DECLARATION_END});
    EXPECT_EQ(again.layout.attributes[2].offset, 12u);
    EXPECT_EQ(again.layout.strides[0], 16u);
    EXPECT_EQ(again.layout.strides[1], 4u);
    // Source sizes: shorts 2 a component, bytes 1, packed 4, the homogeneous type 28.
    const VertexShader sizes =
        Parse({Load(0, 0x31), Load(1, 0x14), Load(2, 0x16), Load(3, 0x72), Load(4, 0x12)});
    EXPECT_EQ(sizes.layout.attributes[1].offset, 6u);
    EXPECT_EQ(sizes.layout.attributes[2].offset, 7u);
    EXPECT_EQ(sizes.layout.attributes[3].offset, 11u);
    EXPECT_EQ(sizes.layout.attributes[4].offset, 39u);
}

TEST(Declaration, ConstantsKeepOnlyCompleteRecords) {
    const uint32_t one = 0x3F800000;
    // The eight words make the records (1, 0, 0, 1) for register 10 and (0, 1, 0, 0) for 11. The
    // load after them shows that parsing resumed at the right word.
    const VertexShader vs =
        Parse({Constants(10, 2), one, 0, 0, one, 0, one, 0, 0, Load(0, 0x12), DECLARATION_END});
    ASSERT_EQ(vs.constants.size(), 2u);
    EXPECT_EQ(vs.constants[1].reg, 11u);
    EXPECT_EQ(vs.constants[1].value[1], 1.0f);
    EXPECT_EQ(vs.layout.attributes[0].type, 0x12u);

    // Three records announced, one and a half present: the half record's words are read as
    // declaration words (here a register load).
    const VertexShader cut = Parse({Constants(20, 3), one, one, one, one, Load(5, 0x12), 0});
    // Six words follow the header and a record takes four, so the announced count of 3 is cut to
    // 1.
    ASSERT_EQ(cut.constants.size(), 1u);
    EXPECT_EQ(cut.layout.attributes[5].type, 0x12u);
}

TEST(Fvf, Layouts) {
    VertexLayout l;
    LayoutFromFvf(0x144, l); // x, y, z, rhw; diffuse; one set of two floats
    EXPECT_EQ(l.attributes[0].type, 0x42u);
    EXPECT_EQ(l.attributes[3].offset, 16u);
    EXPECT_EQ(l.attributes[9].offset, 20u);
    EXPECT_EQ(l.strides[0], 28u);

    LayoutFromFvf(0x00A, l); // position and three blend weights
    EXPECT_EQ(l.attributes[1].offset, 12u);
    EXPECT_EQ(l.attributes[1].type, 0x32u);
    EXPECT_EQ(l.strides[0], 24u);

    // Normal, point size, specular; texture sets of 3, 4 and 1 floats; at most four sets.
    LayoutFromFvf(0x002 | 0x10 | 0x20 | 0x80 | 0x700 | (1u << 16) | (2u << 18) | (3u << 20), l);
    // 0x700 announces seven texture sets, of which four are laid out, starting at offset 32 behind
    // the specular colour.
    EXPECT_EQ(l.attributes[2].offset, 12u);
    EXPECT_EQ(l.attributes[6].offset, 24u);
    EXPECT_EQ(l.attributes[4].offset, 28u);
    // A set's size is a two-bit field from bit 16 up: 1 means three floats, 2 four, 3 one, and 0,
    // as for the fourth set here, two.
    EXPECT_EQ(l.attributes[9].type, 0x32u);
    EXPECT_EQ(l.attributes[10].type, 0x42u);
    EXPECT_EQ(l.attributes[11].type, 0x12u);
    EXPECT_EQ(l.attributes[12].type, 0x22u);
    EXPECT_EQ(l.attributes[13].stream, -1);
    EXPECT_EQ(l.strides[0], 72u);          // 32 + 12 + 16 + 4 + 8
    // The first layout used register 3 in this same object, so LayoutFromFvf has to clear what an
    // earlier call left.
    EXPECT_EQ(l.attributes[3].stream, -1); // no diffuse
}

TEST(Fvf, TypeTable) {
    struct Case {
        uint32_t type;
        uint8_t format, conversion, bytes;
    };
    // The bytes here are not what a declaration advances by: 0x31 moves the offset by 6 but lists
    // 8, and 0x72 moves it by 28 but lists 12. Types without a format give zeros.
    const Case cases[] = {
        {0x11, 58, 0, 2}, {0x16, 42, 4, 4}, {0x31, 13, 1, 8}, {0x34, 28, 1, 4},
        {0x35, 14, 3, 8}, {0x40, 87, 0, 4}, {0x42, 2, 0, 16}, {0x72, 6, 5, 12},
        {0x02, 0, 0, 0},  {0x13, 0, 0, 0},  {0x73, 0, 0, 0},  {0x10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const VertexTypeFormat f = VertexTypeInfo(c.type);
        EXPECT_EQ(f.format, c.format) << std::hex << c.type;
        EXPECT_EQ(f.conversion, c.conversion) << std::hex << c.type;
        EXPECT_EQ(f.bytes, c.bytes) << std::hex << c.type;
    }
}

std::vector<int32_t> List(uint32_t primitive, uint32_t count) {
    std::vector<int32_t> out;
    AppendListIndices(primitive, count, out);
    EXPECT_EQ(out.size(), ListIndexCount(primitive, count)) << primitive << " " << count;
    return out;
}

TEST(Primitives, HostLists) {
    using V = std::vector<int32_t>;
    EXPECT_EQ(List(PRIMITIVE_QUAD_LIST, 8), (V{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(List(PRIMITIVE_QUAD_LIST, 7), (V{0, 1, 2, 0, 2, 3}));
    // The corners of a strip's quad run 0, 1, 3, 2 around its edge, so the second triangle is 1,
    // 3, 2 to keep the winding of the first.
    EXPECT_EQ(List(PRIMITIVE_QUAD_STRIP, 6), (V{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}));
    EXPECT_EQ(List(PRIMITIVE_QUAD_STRIP, 3), V{});
    EXPECT_EQ(List(PRIMITIVE_LINE_LOOP, 2), (V{0, 1}));
    EXPECT_EQ(List(PRIMITIVE_LINE_LOOP, 3), (V{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(List(PRIMITIVE_LINE_LOOP, 1), V{});
    EXPECT_EQ(List(PRIMITIVE_TRIANGLE_FAN, 2), V{});
    EXPECT_EQ(List(PRIMITIVE_TRIANGLE_FAN, 5), (V{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(List(PRIMITIVE_POLYGON, 4), (V{0, 1, 2, 0, 2, 3}));
    // The odd triangle swaps its first two indices, 2, 1, 3 instead of 1, 2, 3, so that it faces
    // the same way as its neighbours.
    EXPECT_EQ(List(PRIMITIVE_TRIANGLE_STRIP, 5), (V{0, 1, 2, 2, 1, 3, 2, 3, 4}));
    EXPECT_EQ(List(PRIMITIVE_TRIANGLE_LIST, 7), (V{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(List(PRIMITIVE_LINE_LIST, 5), (V{0, 1, 2, 3}));
    EXPECT_EQ(List(PRIMITIVE_LINE_STRIP, 3), (V{0, 1, 1, 2}));
    EXPECT_EQ(List(PRIMITIVE_POINT_LIST, 3), (V{0, 1, 2}));
    EXPECT_EQ(List(11, 9), V{});
    EXPECT_EQ(PrimitiveTopology(PRIMITIVE_LINE_LOOP), 1);
    EXPECT_EQ(PrimitiveTopology(PRIMITIVE_QUAD_STRIP), 2);
    EXPECT_TRUE(IsHostPrimitive(PRIMITIVE_TRIANGLE_STRIP));
    EXPECT_FALSE(IsHostPrimitive(PRIMITIVE_TRIANGLE_FAN));
}

} // namespace
} // namespace gpu
