// Draw, clear and push-buffer hooks, the draw filter and the user-vertex ring on guest memory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/display_file.h"
#include "runtime/files/guest_path.h"
#include "runtime/gpu/d3d/draw.h"
#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/gpu/d3d/hooks.h"
#include "runtime/gpu/vertex_layout.h"
#include "tests/files/temp_folder.h"
#include "tests/gpu/d3d/hook_fixture.h"

namespace gpu::testing {
namespace {

class DrawHooks : public HookTest {
protected:
    // The calls made by device creation are dropped, so tests see just their own. The put pointer
    // is the first word of the device block and is read after creation has set it.
    void SetUp() override {
        HookTest::SetUp();
        CreateDevice();
        backend->calls.clear();
        put = Get<uint32_t>(vars.deviceBlock);
    }
    void TearDown() override {
        // The filter is set outside the fixture object, so it would otherwise still act on the
        // tests that follow.
        d3d::SetDrawFilter(nullptr);
        HookTest::TearDown();
    }
    // Appends pushed words at the device's put pointer and moves it on.
    void Push(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            Put(put, w);
            put += 4;
        }
        // The hooks learn how far the title has written from this word, so it is stored after the
        // words themselves.
        Put(vars.deviceBlock, put);
    }
    // Copies the bits unchanged, so 1.0f becomes 0x3F800000 instead of the integer 1.
    static uint32_t Bits(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
    // Bound when the fixture is constructed, before the device exists, so it relies on the state
    // block keeping its address through creation.
    const DeviceState& state = *DeviceStateBlock();
    uint32_t put = 0;
};

TEST_F(DrawHooks, PushedConstantsLoadFromThePointerTheTitleSet) {
    // A command word holds its number of data words from bit 18 up and the method below. The first
    // command sets the load pointer to register 10 and the second sends four floats there.
    Push({1u << 18 | 0x1EA4, 10, 4u << 18 | 0x0B80, Bits(1), Bits(2), Bits(3), Bits(4)});
    Call(d3d::HookDrawVertices, {5, 0, 3});
    EXPECT_EQ(state.vertexConstants[10], (std::array<float, 4>{1, 2, 3, 4}));
    // The pointer moved to register 11, word 0.
    Push({1u << 18 | 0x0B80, Bits(9)});
    // A swap takes in pushed words just as a draw does. The single word fills only the first
    // component of register 11.
    Call(d3d::HookSwap, {0});
    EXPECT_EQ(state.vertexConstants[11][0], 9.0f);
    EXPECT_EQ(state.vertexConstants[11][1], 0.0f);
}

// The vertex is pushed with three floats and reaches the renderer with four, the last one filled
// in as 1. Stream 0 points at the ring just for the draw.
TEST_F(DrawHooks, PushedImmediateVerticesAreDrawnThroughTheRing) {
    Call(d3d::HookBeginImmediate, {5});
    Push({3u << 18 | 0x1500, Bits(1), Bits(2), Bits(3)});
    Call(d3d::HookEndImmediate, {});
    ASSERT_EQ(backend->drawStreams.size(), 1u);
    EXPECT_EQ(backend->calls.back().name, "Draw");
    EXPECT_EQ(backend->calls.back().args[2], 1u) << "one vertex";
    ASSERT_EQ(backend->drawStreams[0].stride, 16u) << "the position as four floats";
    float position[4];
    std::memcpy(position, backend->drawFirstVertex[0].data(), 16);
    EXPECT_EQ(position[3], 1.0f);
    EXPECT_EQ(position[2], 3.0f);
    EXPECT_EQ(state.streams[0].buffer, 0u) << "stream 0 restored";
}

TEST_F(DrawHooks, EndPushDrawsInlineArraysOfWholeVerticesOnly) {
    VertexLayout layout;
    LayoutFromFvf(0x012, layout);
    const uint32_t stride = layout.strides[0];
    // Three floats of position and three of normal make 24 bytes.
    ASSERT_EQ(stride, 24u);
    Call(d3d::HookSetVertexShader, {0x012});
    struct Case {
        uint32_t words;
        size_t draws;
    };
    // 25 words are 100 bytes, four vertices and 4 bytes over, so the whole array is dropped. 24
    // words are 96 bytes, exactly four vertices, and are drawn.
    for (const Case& c : {Case{25, 0}, Case{24, 1}}) {
        backend->drawStreams.clear();
        // The hook returns the guest address to write at, and the words go straight there without
        // moving the device's put pointer.
        const uint32_t start = Call(d3d::HookBeginPush, {64});
        uint32_t at = start;
        const auto word = [&](uint32_t w) {
            Put(at, w);
            at += 4;
        };
        word(1u << 18 | 0x17FC);
        word(5);
        word(0x40000000u | c.words << 18 | 0x1818);
        for (uint32_t i = 0; i < c.words; ++i) {
            word(0);
        }
        word(1u << 18 | 0x17FC);
        word(0);
        // The end address is what tells the hook how much was written, so it must lie just past
        // the closing command.
        Call(d3d::HookEndPush, {at});
        EXPECT_EQ(backend->drawStreams.size(), c.draws) << c.words;
        if (c.draws == 0) {
            EXPECT_NE(std::find(log.begin(), log.end(),
                                "d3d: EndPush primitive 5 dropped, 100 bytes of vertices of 24"),
                      log.end());
        }
    }
}

TEST_F(DrawHooks, RecordedPushBuffersParseAtTheDataWordsVirtualAddress) {
    const uint32_t words = Contiguous(4096);
    const uint32_t resource = Header(words, 0);
    Put(words, 1u << 18 | 0x1EA4);
    Put(words + 4, 20u);
    Put(words + 8, 4u << 18 | 0x0B80);
    for (uint32_t i = 0; i < 4; ++i) {
        Put(words + 12 + 4 * i, Bits(5));
    }
    // The size counts 4 bytes more than the commands: 2 + 5 words are 28 bytes, stored as 32. A
    // size of 4, used below, therefore stands for no commands.
    Put(resource + 12, 28u + 4);
    Call(d3d::HookRunPushBuffer, {resource, 0});
    EXPECT_EQ(state.vertexConstants[20][3], 5.0f);
    Put(resource + 12, 4u);
    const auto before = state.vertexConstants;
    Call(d3d::HookRunPushBuffer, {resource, 0});
    EXPECT_EQ(state.vertexConstants, before);
}

TEST_F(DrawHooks, TheDrawFilterSkipsOrDrawsThePicture) {
    // Static, so that the lambda can read it without a capture and the loop can change the verdict
    // after the filter is set.
    static int verdict = 0;
    d3d::SetDrawFilter(
        [](const DeviceState&, uint32_t, uint32_t, const uint8_t*, uint32_t) { return verdict; });
    const uint32_t vertices = Contiguous(4096);
    // Verdict 0 draws as usual, 1 drops the draw, and 2 replaces it with one draw of the picture
    // primitive whose other arguments are zero.
    for (int v : {0, 1, 2}) {
        verdict = v;
        backend->calls.clear();
        Call(d3d::HookDrawVerticesUser, {5, 3, vertices, 16});
        std::vector<testing::Call> draws;
        for (const testing::Call& call : backend->calls) {
            if (call.name == "Draw") {
                draws.push_back(call);
            }
        }
        ASSERT_EQ(draws.size(), v == 1 ? 0u : 1u) << v;
        if (v == 2) {
            EXPECT_EQ(draws[0].args, (std::vector<uint64_t>{USER_PICTURE_PRIMITIVE, 0, 0, 0}));
        }
    }
}

// The limit is 2 MB for one piece, which is 65536 vertices of 32 bytes. How the pieces meet
// depends on the primitive, so that no triangle is lost or changed at a cut.
TEST_F(DrawHooks, UserVertexDrawsAboveTheRingsHalfAreSplitAtPrimitiveBoundaries) {
    struct Case {
        uint32_t primitive, stride, count;
        std::vector<uint32_t> pieces; // vertex counts
        std::vector<uint32_t> starts; // source vertex of each piece's first vertex
    };
    // The repeated vertices account for the sums. The strip has 65536 + 32770 = 98304 + 2, and an
    // even start keeps the winding. The fan's second piece is vertex 0 and then 65535 to 69999,
    // which makes 4466. The last case is exactly 2 MB and stays whole.
    const std::vector<Case> cases = {
        // 3 MB of triangles: 65535 of the 65536 that fit, then the rest.
        {5, 32, 98304, {65535, 32769}, {0, 65535}},
        // A strip: pieces overlap by two and start at even vertices.
        {6, 32, 98304, {65536, 32770}, {0, 65534}},
        // A fan: every piece starts with vertex 0.
        {7, 32, 70000, {65536, 4466}, {0, 0}},
        {2, 32, 65536, {65536}, {0}},
    };
    for (const Case& c : cases) {
        const uint32_t data = Contiguous(c.count * c.stride);
        // The first word of a vertex is its own index, so the bytes recorded at a draw tell which
        // source vertex the piece began with.
        for (uint32_t v = 0; v < c.count; ++v) {
            Put(data + v * c.stride, v);
        }
        backend->calls.clear();
        backend->drawFirstVertex.clear();
        Call(d3d::HookDrawVerticesUser, {c.primitive, c.count, data, c.stride});
        std::vector<uint32_t> pieces, starts;
        for (size_t i = 0; i < backend->calls.size(); ++i) {
            if (backend->calls[i].name == "Draw") {
                pieces.push_back(static_cast<uint32_t>(backend->calls[i].args[2]));
            }
        }
        for (const auto& first : backend->drawFirstVertex) {
            uint32_t v;
            std::memcpy(&v, first.data(), 4);
            starts.push_back(v);
        }
        EXPECT_EQ(pieces, c.pieces) << c.primitive;
        EXPECT_EQ(starts, c.starts) << c.primitive;
        for (uint32_t n : pieces) {
            // Multiplied in 64 bits so that the product cannot wrap below the limit.
            EXPECT_LE(uint64_t{n} * c.stride, d3d::USER_DRAW_MAX_BYTES);
        }
    }
}

TEST_F(DrawHooks, DrawsAndClearsReadingPastCommittedMemoryAreSkipped) {
    // A page whose successor is not committed.
    const uint32_t block = 0x00500000;
    ASSERT_TRUE(memory::Commit(block, 4096, memory::PAGE_READWRITE));
    std::memset(At(block), 0, 4096);
    const uint64_t refused = d3d::RefusedInputs();
    // 100 indices from 8 bytes before the block's end.
    EXPECT_EQ(Call(d3d::HookDrawIndexedVertices, {5, 100, block + 4096 - 8}), 0u);
    // Two rectangles of 16 bytes need 32 where 16 are left, so the first would fit and the second
    // would not.
    EXPECT_EQ(Call(d3d::HookClear, {2, block + 4096 - 16, 0xF0, 0, 0, 0}), 0u);
    // 0x10000000 vertices of 16 bytes are 2^32 bytes, which is 0 in 32 bits, so the size must be
    // worked out in 64.
    EXPECT_EQ(Call(d3d::HookDrawVerticesUser, {5, 0x10000000, block, 16}), 0u);
    EXPECT_EQ(Names(), std::vector<std::string>{});
    EXPECT_EQ(d3d::RefusedInputs(), refused + 3);
    // The same draws inside the block are made.
    Call(d3d::HookDrawIndexedVertices, {5, 3, block});
    Call(d3d::HookClear, {1, block, 0xF0, 0, 0, 0});
    EXPECT_EQ(Names(), (std::vector<std::string>{"Draw", "Clear"}));
    // The page was committed by this test at a fixed address, so it is given back here for the
    // next user of that address.
    memory::Decommit(block, 4096);
}

TEST_F(DrawHooks, FencesBusyTestsAndReadBacks) {
    EXPECT_EQ(Call(d3d::HookInsertFence, {}), 1u);
    EXPECT_EQ(Call(d3d::HookInsertFence, {}), 2u);
    EXPECT_EQ(Call(d3d::HookIsFencePending, {2}), 0u);
    const uint32_t data = Contiguous(4096);
    // Bit 19 is set in the parent alone. The surface reaches it through the pointer at offset 20,
    // so the busy answer must come from the parent's word.
    const uint32_t parent = Header(data, 0, 0, 0x00040001 | 1u << 19);
    const uint32_t surface = Header(data, 0, 0, 0x00050001);
    Put(surface + 20, parent);
    backend->calls.clear();
    EXPECT_EQ(Call(d3d::HookIsBusy, {surface}), 1u);
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "decided without the renderer";
    const uint32_t vertex_buffer = Header(data, 0, 0, 0x00000001);
    // The kind of resource decides the call: the vertex buffer is passed on as a wait, while the
    // marked parent leads to a read back of its data, with size 0.
    Call(d3d::HookBlockOnResource, {vertex_buffer});
    Call(d3d::HookBlockOnResource, {parent});
    EXPECT_EQ(Names(), (std::vector<std::string>{"BlockOnResource", "ReadBack"}));
    EXPECT_EQ(backend->calls[1].args, (std::vector<uint64_t>{data, 0}));
}

TEST_F(DrawHooks, ThePersistedDisplayHoldsTheFrontBuffer) {
    FilesTempFolder folder;
    files::SetHardDiskFolder(folder.path);
    const d3d::FrameBuffers& frames = d3d::Frames();
    const uint32_t pixels = memory::PhysicalToVirtual(Get<uint32_t>(frames.headers[0] + 4));
    // Each pixel holds its own index, so a shifted or missing row would show in the comparison.
    for (uint32_t i = 0; i < 640 * 480; ++i) {
        Put(pixels + 4 * i, i);
    }
    Call(d3d::HookPersistDisplay, {});
    ASSERT_EQ(Names(), std::vector<std::string>{"ReadBack"});
    // 640 x 480 pixels of 4 bytes are 1228800 bytes. The front buffer is read back from the
    // renderer because the file is made from guest memory.
    EXPECT_EQ(backend->calls[0].args, (std::vector<uint64_t>{pixels, 1228800}));
    std::ifstream in(folder.path / "display.bin", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 28u + 1228800);
    uint32_t header[7];
    std::memcpy(header, bytes.data(), sizeof header);
    // Seven words, 28 bytes, come before the pixels: a fixed first word, the buffer header's words
    // at offsets 0, 12 and 16, the pixel byte count and two zeros.
    const uint32_t expected[7] = {0x50535044,
                                  Get<uint32_t>(frames.headers[0]),
                                  Get<uint32_t>(frames.headers[0] + 12),
                                  Get<uint32_t>(frames.headers[0] + 16),
                                  1228800,
                                  0,
                                  0};
    EXPECT_EQ(std::memcmp(header, expected, sizeof header), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 28, At(pixels), 1228800), 0);
    formats::display::File parsed;
    std::string why;
    EXPECT_TRUE(formats::display::Parse(bytes, parsed, why)) << why;
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "display.bin.tmp"));
    // The folder setting outlives the test and would otherwise go on naming the temporary folder.
    files::SetHardDiskFolder({});
}

} // namespace
} // namespace gpu::testing
