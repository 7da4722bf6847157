/*
 * Checks how ConvertVerticesOnCpu turns guest draw state into a VertexInput. Each test builds
 * vertex data in guest memory, points a stream of the DeviceState at it, picks a vertex shader
 * handle, then makes the call and inspects the result. The vertices may be used where they lie,
 * gathered into a compact copy, or converted to four floats per attribute. Primitives such as
 * quads, and strips on the converted path, come out as generated index lists. A draw that is
 * empty, incomplete or outside readable memory must return false.
 */
#include "runtime/gpu/vertex_input.h"

#include <gtest/gtest.h>

#include "runtime/gpu/capture_flags.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/primitive.h"
#include "runtime/gpu/shader_objects.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace gpu {
namespace {

// googletest builds a new fixture for each test, so stream bindings and the shader handle start
// afresh. Within one test they persist from call to call, and a test changes only the field it is
// probing.
class VertexInputTest : public GuestSpace {
protected:
    // A vertex buffer of `bytes` in console memory bound to stream 0 with `stride`.
    uint32_t Bind(uint32_t bytes, uint32_t stride, uint32_t stream = 0) {
        const uint32_t data = Contiguous(bytes);
        state.streams[stream] = {Header(data, 0, 0, 0x00010001), stride};
        return data;
    }
    // Vertex v of a float3 buffer holds (v, 2v, 3v).
    void FillPositions(uint32_t data, uint32_t count, uint32_t stride) {
        // The x value equals the vertex number, so reading one float back tells which source
        // vertex landed in a slot. Floats hold these whole numbers exactly, which allows exact
        // comparison even at 60000.
        for (uint32_t v = 0; v < count; ++v) {
            const float p[3] = {float(v), float(2 * v), float(3 * v)};
            Write(data + v * stride, p, sizeof p);
        }
    }
    DeviceState state;
    // Reused for several calls in a test, so each successful call has to replace the results of
    // the one before, including when it takes a different path.
    VertexInput input;
};

TEST_F(VertexInputTest, PretransformedFvfIsUsedInPlace) {
    state.vertexShaderHandle = 0x144;
    // With a stream stride of 0 the stride comes from the vertex layout, here 28 bytes: 16 up to
    // the colour, 4 for the colour and 8 after it.
    const uint32_t data = Bind(4096, 0);
    ASSERT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr, input));
    EXPECT_TRUE(input.pretransformed);
    EXPECT_EQ(input.attributeMask, (1u << 0) | (1u << 3) | (1u << 9));
    EXPECT_EQ(input.bufferCount, 1u);
    EXPECT_EQ(input.buffers[0].address, At(data));
    EXPECT_EQ(input.buffers[0].size, 4u * 28);
    EXPECT_EQ(input.buffers[0].stride, 28u);
    EXPECT_EQ(input.attributes[3].format, dxgi::B8G8R8A8_UNORM);
    EXPECT_EQ(input.attributes[3].offset, 16);
    EXPECT_EQ(input.attributes[9].offset, 20);
    EXPECT_EQ(input.drawVertexCount, 4u);
    EXPECT_EQ(input.indexCount, 0u);
    EXPECT_TRUE(input.strip);
    EXPECT_EQ(input.topology, 2);
}

TEST_F(VertexInputTest, WideIndexRangesAreGathered) {
    state.vertexShaderHandle = 0x002;
    // Index 60000 is the highest used, so 60001 vertices are needed for it to lie inside the
    // buffer.
    const uint32_t data = Bind(60001 * 12, 12);
    FillPositions(data, 60001, 12);
    std::vector<uint16_t> indices(100, 500);
    indices[0] = 10;
    indices[1] = 60000;
    // The indices span 10 to 60000, which is 59991 vertices for only 100 references. Copying one
    // vertex per index is far smaller than covering the span.
    ASSERT_TRUE(
        ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 100, indices.data(), input));
    EXPECT_EQ(input.vertexCount, 100u);
    EXPECT_EQ(input.drawVertexCount, 100u);
    EXPECT_FALSE(input.indices16);
    ASSERT_EQ(input.gathered[0].size(), 1200u);
    float p[3];
    // Gathered vertices follow index order, so the second 12-byte slot holds the vertex named by
    // indices[1].
    std::memcpy(p, input.gathered[0].data() + 12, 12);
    EXPECT_EQ(p[0], 60000.0f);

    indices[1] = 1000;
    ASSERT_TRUE(
        ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 100, indices.data(), input));
    EXPECT_TRUE(input.indices16);
    EXPECT_EQ(input.indexData, indices.data());
    // The buffer now begins at the lowest index, 10, while the guest indices are passed on
    // unchanged. Adding -10 brings index 10 to slot 0 and index 1000 to slot 990, the last of 991.
    EXPECT_EQ(input.baseVertex, -10);
    EXPECT_EQ(input.vertexCount, 991u);
    EXPECT_EQ(input.buffers[0].address, At(data + 10 * 12));
    EXPECT_EQ(input.buffers[0].size, 991u * 12);

    // The base vertex index moves the range; the guest indices stay as they are.
    state.baseVertexIndex = 5;
    ASSERT_TRUE(
        ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 100, indices.data(), input));
    // Lowest index 10 plus base 5 gives vertex 15. The shift is absorbed by the buffer address
    // alone; applying it to baseVertex as well would count it twice.
    EXPECT_EQ(input.buffers[0].address, At(data + 15 * 12));
    EXPECT_EQ(input.baseVertex, -10);
}

TEST_F(VertexInputTest, QuadsAndFansBecomeIndexLists) {
    state.vertexShaderHandle = 0x002;
    Bind(4096, 12);
    ASSERT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_QUAD_LIST, 0, 8, nullptr, input));
    // Each quad a, b, c, d is split along its a-c diagonal into a, b, c and a, c, d, so 8 vertices
    // give 2 quads and 12 indices.
    EXPECT_EQ(input.indices, (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(input.indexData, input.indices.data());
    EXPECT_EQ(input.indexCount, 12u);

    // In place with guest indices: vertex numbers relative to the lowest index.
    const uint16_t quad[4] = {7, 9, 8, 6};
    ASSERT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_QUAD_STRIP, 0, 4, quad, input));
    // Subtracting the lowest index, 6, turns 7, 9, 8, 6 into 1, 3, 2, 0. A strip quad a, b, c, d
    // becomes a, b, c and b, d, c, hence 1, 3, 2 and 3, 0, 2.
    EXPECT_EQ(input.indices, (std::vector<int32_t>{1, 3, 2, 3, 0, 2}));
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_FAN, 0, 2, nullptr, input));
    EXPECT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_LINE_LOOP, 0, 3, nullptr, input));
    // Three line segments of two indices each, the last one closing the loop back to the first
    // vertex.
    EXPECT_EQ(input.indices.size(), 6u);
    EXPECT_EQ(input.topology, 1);
}

TEST_F(VertexInputTest, MisalignedPackedNormalGoesToTheCpu) {
    auto vs = std::make_shared<VertexShader>();
    // Offset 2 puts the 32-bit packed value off a 4-byte boundary, which rules out using the
    // buffer in place.
    vs->layout.attributes[2] = {0, 2, 0x16};
    vs->layout.strides[0] = 12;
    state.vertexShader = vs;
    state.vertexShaderHandle = 0xB0000011;
    const uint32_t data = Bind(4096, 0);
    // The fields are signed, 11, 11 and 10 bits wide from the low end. 0x3FF is 1023, the 11-bit
    // maximum; 0x401 is -1023 in 11 bits; 0x1FF is 511, the 10-bit maximum.
    const uint32_t normal = 0x3FF | 0x401u << 11 | 0x1FFu << 22; // (1, -1, 1)
    for (uint32_t v = 0; v < 3; ++v) {
        Put<uint32_t>(data + v * 12 + 2, normal);
    }
    ASSERT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, nullptr, input));
    EXPECT_FALSE(input.pretransformed);
    EXPECT_EQ(input.bufferCount, 1u);
    EXPECT_EQ(input.buffers[0].stride, 16u);
    EXPECT_EQ(input.attributes[2].format, dxgi::R32G32B32A32_FLOAT);
    EXPECT_EQ(input.conversions, 0u);
    ASSERT_EQ(input.convertedVertices.size(), 12u);
    EXPECT_EQ(
        std::vector<float>(input.convertedVertices.begin(), input.convertedVertices.begin() + 4),
        (std::vector<float>{1.0f, -1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(input.indices, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(VertexInputTest, CpuPathValuesAndStripOrder) {
    // Zero stride everywhere: every vertex reads the same bytes, on the CPU.
    auto vs = std::make_shared<VertexShader>();
    vs->layout.attributes[0] = {0, 0, 0x32};
    vs->layout.attributes[3] = {0, 12, 0x40};
    vs->layout.attributes[4] = {0, 16, 0x25}; // two shorts
    vs->layout.attributes[5] = {0, 20, 0x31}; // three normalised shorts
    state.vertexShader = vs;
    state.vertexShaderHandle = 0xB0000011;
    const uint32_t data = Bind(4096, 0);
    const float pos[3] = {1.5f, 2.5f, 3.5f};
    Write(data, pos, 12);
    // Memory order is blue first, but the converted floats are red, green, blue, alpha: 255, 51, 0
    // and 102 over 255 give 1, 0.2, 0 and 0.4.
    const uint8_t colour[4] = {0, 51, 255, 102}; // B, G, R, A
    Write(data + 12, colour, 4);
    const int16_t shorts[2] = {-3, 7};
    Write(data + 16, shorts, 4);
    // -32768 has no positive counterpart, and -32768 / 32767 falls slightly below -1, so the
    // result has to be held at exactly -1.
    const int16_t norm[3] = {32767, -32768, 0};
    Write(data + 20, norm, 6);
    ASSERT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_STRIP, 0, 5, nullptr, input));
    EXPECT_EQ(input.vertexCount, 5u);
    // Five vertices of four attributes, each widened to four floats. Components the source lacks
    // are filled with 0, and w with 1.
    ASSERT_EQ(input.convertedVertices.size(), 5u * 4 * 4);
    const float* v = input.convertedVertices.data() + 4 * 4 * 4; // the last vertex
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1.5f, 2.5f, 3.5f, 1.0f}));
    EXPECT_FLOAT_EQ(v[4], 1.0f);
    EXPECT_FLOAT_EQ(v[5], 0.2f);
    EXPECT_FLOAT_EQ(v[6], 0.0f);
    EXPECT_FLOAT_EQ(v[7], 0.4f);
    EXPECT_EQ(std::vector<float>(v + 8, v + 12), (std::vector<float>{-3.0f, 7.0f, 0.0f, 1.0f}));
    EXPECT_EQ(std::vector<float>(v + 12, v + 16), (std::vector<float>{1.0f, -1.0f, 0.0f, 1.0f}));
    // Converted attributes are packed in order without gaps for unused numbers: 0, 3, 4 and 5 take
    // 16 bytes each, so attribute 5 starts at 48.
    EXPECT_EQ(input.attributes[5].offset, 48);
    // Every second triangle of a strip has reversed winding, so its first two vertices are
    // swapped: 1, 2, 3 is emitted as 2, 1, 3. Without the swap, culling would drop it.
    EXPECT_EQ(input.indices, (std::vector<int32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4}));
    EXPECT_FALSE(input.strip);
}

TEST_F(VertexInputTest, CapturedDrawsConvertPerVertexOrOverTheRange) {
    state.vertexShaderHandle = 0x002;
    const uint32_t data = Bind(2000 * 12, 12);
    FillPositions(data, 2000, 12);
    // Capturing sends even plain float3 positions through the float conversion, which would
    // otherwise be unnecessary for them.
    captureVertices = true;
    const uint16_t far_apart[3] = {1999, 5, 300};
    ASSERT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, far_apart, input));
    EXPECT_EQ(input.vertexCount, 3u); // per vertex: 3 * 2 + 64 < 1995
    EXPECT_EQ(input.convertedVertices[0], 1999.0f);
    // Converted positions are four floats wide, so element 4 is the x of the second vertex.
    EXPECT_EQ(input.convertedVertices[4], 5.0f);
    EXPECT_EQ(input.indices, (std::vector<int32_t>{0, 1, 2}));

    const uint16_t close[3] = {12, 10, 11};
    ASSERT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, close, input));
    EXPECT_EQ(input.vertexCount, 3u);
    EXPECT_EQ(input.convertedVertices[0], 10.0f); // range mode starts at the lowest index
    // Indices 12, 10, 11 less the lowest, 10, give 2, 0, 1. In this mode the vertices stay in
    // buffer order and the index list restores the draw order.
    EXPECT_EQ(input.indices, (std::vector<int32_t>{2, 0, 1}));
    captureVertices = false;
}

TEST_F(VertexInputTest, NothingToDraw) {
    state.vertexShaderHandle = 0x002;
    // No stream has been bound yet, so there is nothing to fetch from.
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, nullptr, input));
    Bind(4096, 12);
    EXPECT_FALSE(ConvertVerticesOnCpu(state, 0, 0, 3, nullptr, input));
    EXPECT_FALSE(ConvertVerticesOnCpu(state, 11, 0, 3, nullptr, input));
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 0, nullptr, input));
    // Two vertices cannot complete a triangle, whereas a single vertex is enough for a point list.
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 2, nullptr, input));
    EXPECT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_POINT_LIST, 0, 1, nullptr, input));
    state.vertexShaderHandle = 0xB0000011; // programmable handle without an object
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, nullptr, input));
}

TEST_F(VertexInputTest, DrawsOutsideGuestMemoryAreRefused) {
    state.vertexShaderHandle = 0x002;
    const uint32_t data = Contiguous(4096);
    // The buffer sits in the last 4 KB of console memory: vertex 341 would pass its end.
    const uint32_t last = memory::PHYSICAL_WINDOW + memory::PHYSICAL_BYTES - 4096;
    state.streams[0] = {Header(last, 0, 0, 0x00010001), 12};
    // 341 vertices of 12 bytes take 4092 of the 4096 bytes; one more would need 4104. The start
    // vertex counts towards the same limit, so starting at 341 fails even for one vertex.
    EXPECT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_POINT_LIST, 0, 341, nullptr, input));
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_POINT_LIST, 0, 342, nullptr, input));
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_POINT_LIST, 341, 1, nullptr, input));
    // A start vertex far past the end, and a count whose byte size passes 4 GB.
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_POINT_LIST, 0x40000000, 3, nullptr, input));
    // Byte offsets must not be cut to 32 bits. The start vertex above times 12 is 0x300000000,
    // whose low 32 bits are 0 and would look like the start of the buffer.
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_POINT_LIST, 0, 0xFFFFFFFF, nullptr, input));
    // Indices plus a base vertex index that lands outside.
    const uint16_t idx[3] = {0, 1, 2};
    state.streams[0].buffer = Header(data, 0, 0, 0x00010001);
    state.baseVertexIndex = 0xFFFFFFFF;
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, idx, input));
    state.baseVertexIndex = 0;
    EXPECT_TRUE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, idx, input));
    // A stream whose Data word points at memory that is not committed.
    state.streams[0].buffer = Header(data, 0, 0, 0x00010001);
    // The header itself stays readable here; only the address stored in it is bad, so both have to
    // be checked.
    Put<uint32_t>(state.streams[0].buffer + 4, 0x40000000);
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, nullptr, input));
    // A stream header that is not readable.
    state.streams[0].buffer = 0x00001000;
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_TRIANGLE_LIST, 0, 3, nullptr, input));
    // A zero-stride CPU draw of four billion vertices asks for too much host memory.
    state.streams[0] = {Header(data, 0, 0, 0x00010001), 0};
    auto vs = std::make_shared<VertexShader>();
    vs->layout.attributes[0] = {0, 0, 0x32};
    state.vertexShader = vs;
    state.vertexShaderHandle = 0xB0000011;
    // Every vertex reads the same 12 guest bytes, so the guest range check alone cannot refuse
    // this draw. At 16 converted bytes per vertex the output would be about 64 GB.
    EXPECT_FALSE(ConvertVerticesOnCpu(state, PRIMITIVE_POINT_LIST, 0, 0xFFFFFFFF, nullptr, input));
}

} // namespace
} // namespace gpu
