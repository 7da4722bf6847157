// A frame capture on lavapipe: the folder, frame.txt in CR LF lines, the pictures and the HLSL
// dumps, which compile again.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/capture_flags.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/shaders/fixed_function_vertex.h"
#include "runtime/gpu/shaders/pixel_shader.h"
#include "tests/gpu/renderer/renderer_fixture.h"

namespace gpu::testing {
namespace {

namespace fs = std::filesystem;

// Opened in binary mode so that the CR LF check and the BMP offsets see the bytes as they are on
// disk.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Copies the bytes out because BMP fields such as the one at offset 2 are not aligned for a direct
// 32-bit read. The caller makes sure that at + 4 lies within the string.
uint32_t Word(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Gives the test its own temporary capture root, which is removed again afterwards.
class Capture : public RendererTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brux_capture_XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern must be a writable array and
        // holds the real path after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // Read once per process: this is the only test here that captures.
        setenv("XBE_CAPTURE_DIR", m_root.c_str(), 1);
        // The base set-up comes last, so the variable is already in place when the renderer
        // starts.
        RendererTest::SetUp();
    }
    void TearDown() override {
        RendererTest::TearDown();
        // With an error code remove_all does not throw, so a failed clean-up cannot break the
        // tear-down.
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    // Returns the single entry below the root, or an empty path if there is none; the caller
    // checks for that.
    fs::path OnlyFolder() {
        fs::path found;
        for (const auto& entry : fs::directory_iterator(m_root)) {
            EXPECT_TRUE(found.empty()) << "one folder a second";
            found = entry.path();
        }
        return found;
    }
    fs::path m_root;
};

// Follows a capture through its stages: a request, the recorded frame between two Present calls,
// twenty later pictures, and a second request that has to wait for them. The files are then read
// back and checked.
TEST_F(Capture, RecordsOneFrameAndTheTwentyThatFollow) {
    D3D12Backend& b = *m_backend;
    const uint32_t data = Contiguous(640 * 480 * 4);
    const SurfaceRef front = ColourSurface(data, 640, 480);
    const uint32_t other = Contiguous(64 * 64 * 4);
    const SurfaceRef copy_to = ColourSurface(other, 64, 64);
    auto state = std::make_unique<DeviceState>();
    ResetDeviceState(*state);
    state->colourTarget = front;
    // Comes before the request, so it must not appear in frame.txt; event 0000 is the identical
    // clear after the first Present.
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF204080, 1.0f, 0);

    captureRequested = true;
    b.Present(front); // starts recording the next frame
    ASSERT_TRUE(b.Capturing());
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF204080, 1.0f, 0);
    b.CopyRects(copy_to, copy_to, 0, 0, 0); // from memory: a copy line
    ShaderKey key{};
    const std::string ps = MakePixelShader(key);
    const std::string vs = MakeFixedFunctionVertexShader(1, true, 0, FixedFunctionKey{});
    b.DumpHlsl("ps", 0x1234, ps);
    b.DumpHlsl("vs", 0xABCD, vs);
    b.DumpHlsl("ps", 0x1234, ps); // once per capture
    // A drawn quad: its line, its detail lines and its two shaders.
    struct Vertex {
        float x, y, z, rhw;
        uint32_t diffuse;
    };
    const Vertex quad[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF},
                            {64, 0, 0.5f, 1, 0xFFFFFFFF},
                            {0, 64, 0.5f, 1, 0xFFFFFFFF},
                            {64, 64, 0.5f, 1, 0xFFFFFFFF}};
    const uint32_t vertices = Contiguous(sizeof quad);
    Write(vertices, quad, sizeof quad);
    // The stream points at a header with a vertex buffer's common word; the stride is 20 bytes,
    // four floats and a colour.
    state->streams[0] = {Header(vertices, 0, 0, 0x00010001), sizeof(Vertex)};
    state->vertexShaderHandle = 0x44; // XYZRHW | DIFFUSE
    state->Method(0x358) = 0x01010101;
    state->textureStageStates[12] = 2; // select diffuse
    state->textureStageStates[16] = 2;
    b.Draw(*state, 6, 0, 4, nullptr);
    EXPECT_EQ(b.Stats().drawCalls, 1u);
    b.Present(front); // completes it
    EXPECT_FALSE(b.Capturing());
    EXPECT_EQ(b.PicturesToFollow(), 20u);
    const fs::path folder = OnlyFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.filename().string().size(), 6u) << "named hhmmss";
    const std::string text = ReadAll(folder / "frame.txt");
    // Walks the raw bytes, since the split below looks for CR LF and would hide a bare line feed
    // inside a line.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare line end at " << i;
        }
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        // Text after the last CR LF still becomes a line: find returns npos, substr stops at the
        // end of the text, and the loop ends.
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 2;
    }
    char address[16], line[128];
    // Picture files are named by the virtual address, while the event lines print front.data
    // itself.
    std::snprintf(address, sizeof address, "%08X", memory::PhysicalToVirtual(front.data));
    ASSERT_GE(lines.size(), 8u) << text;
    std::snprintf(line, sizeof line,
                  "0000 clear rt %08X ds 00000000 flags F0 color FF204080 z 1.000", front.data);
    EXPECT_EQ(lines[0], line);
    std::snprintf(line, sizeof line, "0001 copy %08X memory to %08X", copy_to.data, copy_to.data);
    EXPECT_EQ(lines[1], line);
    EXPECT_EQ(lines[2], "     ps_0000000000001234.hlsl");
    EXPECT_EQ(lines[3], "     vs_000000000000ABCD.hlsl");
    std::snprintf(line, sizeof line, "0002 draw rt %08X ds 00000000 prim 6 count 4 vs 00000044",
                  front.data);
    EXPECT_EQ(lines[4].substr(0, std::strlen(line)), line);
    // Four vertices get their details; vertices used in place list no values.
    EXPECT_EQ(lines[5].substr(0, 10), "     verts");
    EXPECT_EQ(lines[6].substr(0, 9), "     pc (");
    EXPECT_EQ(lines[7].substr(0, 8), "     vs_");
    EXPECT_EQ(lines[8].substr(0, 8), "     ps_");

    captureRequested = true; // waits for the pictures that follow
    // The twenty pictures are next_00 to next_19, one for each Present, so 19 calls must stop at
    // next_18.
    for (int i = 0; i < 19; ++i) {
        b.Present(front);
    }
    EXPECT_FALSE(fs::exists(folder / "next_19.bmp"));
    EXPECT_TRUE(fs::exists(folder / "next_18.bmp"));
    b.Present(front);
    EXPECT_TRUE(fs::exists(folder / "next_19.bmp")) << "the last picture ends the capture";
    // The request made during the follow-up is still pending: finishing the capture neither clears
    // it nor starts a new one.
    EXPECT_TRUE(captureRequested.load());
    EXPECT_FALSE(b.Capturing());
    b.Present(front); // the waiting request is taken now
    EXPECT_TRUE(b.Capturing());
    b.Present(front);

    for (const char* name : {"final.bmp", "window.bmp", "next_00.bmp"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    // The draw was event 0002, so the picture takes the next number.
    EXPECT_TRUE(fs::exists(folder / (std::string("0003_") + address + ".bmp")))
        << "the target drawn last, numbered after the last event";

    const std::string bmp = ReadAll(folder / "final.bmp");
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // 14 bytes of file header and 40 of info header make 54; with 640 * 480 * 4 = 1228800 bytes of
    // pixels the file has 1228854.
    EXPECT_EQ(Word(bmp, 2), 54u + 640 * 480 * 4);
    EXPECT_EQ(Word(bmp, 10), 54u);
    EXPECT_EQ(Word(bmp, 14), 40u);
    EXPECT_EQ(Word(bmp, 18), 640u);
    EXPECT_EQ(static_cast<int32_t>(Word(bmp, 22)), -480) << "rows top-down";
    // The bit count is a 16-bit field, so the half of the word that belongs to the next field is
    // masked off.
    EXPECT_EQ(Word(bmp, 28) & 0xFFFF, 32u);
    EXPECT_EQ(bmp.size(), 54u + 640 * 480 * 4);
    EXPECT_EQ(Word(bmp, 54), 0xFFFFFFFFu) << "the quad drawn over the front buffer";
    // Pixel 100 of the top row lies to the right of the 64-pixel quad, so the clear colour must
    // still be there.
    EXPECT_EQ(Word(bmp, 54 + 100 * 4), 0xFF204080u) << "the cleared front buffer";

    // Every dumped shader compiles again.
    int compiled = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".hlsl") {
            continue;
        }
        // The file name's prefix tells the stage, which selects the profile to compile with.
        const bool vertex = entry.path().filename().string().rfind("vs_", 0) == 0;
        uint64_t blob_key = 0;
        EXPECT_TRUE(b.Shaders().CompileHlsl(ReadAll(entry.path()), "main",
                                            vertex ? "vs_5_0" : "ps_5_0", blob_key))
            << entry.path();
        ++compiled;
    }
    // Two shaders were dumped by hand, with the repeated one counted once, and two came from the
    // draw.
    EXPECT_EQ(compiled, 4);
}

} // namespace
} // namespace gpu::testing
