/*
 * Draws small quads through the whole backend and compares the target, pixel by pixel, with
 * colours worked out on the CPU. The fixture keeps one device state with a 16 x 16 colour target
 * and a 2 x 2 texture; a test sets stages, vertices and render states on it, clears, draws and
 * reads the target back. The helpers for channels and texels repeat in plain arithmetic what the
 * shaders should compute. Other checks use the backend's statistics, to see which path a draw took
 * or why it was dropped.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/primitive.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/shell/settings.h"
#include "tests/gpu/renderer/renderer_fixture.h"

namespace gpu::testing {
namespace {

// Small enough to compare every pixel, and even, so that each texel of the 2 x 2 texture covers a
// block of 8 x 8 guest pixels.
constexpr uint32_t W = 16, H = 16;
// Vertex format words, which go into vertexShaderHandle when no vertex program is used. The vertex
// structs below must list their fields in the order these formats imply.
constexpr uint32_t FVF_XYZ_NORMAL_TEX1 = 0x112;
constexpr uint32_t FVF_XYZRHW_DIFFUSE_TEX1 = 0x144;
constexpr uint32_t OP_DISABLE = 1, OP_SELECT_ARG1 = 2, OP_MODULATE = 4;
constexpr uint32_t ARG_DIFFUSE = 0, ARG_TEXTURE = 2;
// The 2x2 texture's texels, row by row: red, green, blue, white.
constexpr std::array<uint32_t, 4> TEXELS = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Channel c (0 blue .. 3 alpha) of an A8R8G8B8 word, as 0..1.
float Channel(uint32_t argb, int c) {
    return static_cast<float>((argb >> (8 * c)) & 0xFF) / 255.0f;
}

// The reverse of Channel, with entry 0 as blue. Values are clamped first, so a sum above 1 cannot
// spill into the next channel, and then rounded: 0.5 becomes 127.5 and so 128.
uint32_t Pack(const std::array<float, 4>& bgra) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const float v = std::fmin(std::fmax(bgra[c], 0.0f), 1.0f);
        out |= static_cast<uint32_t>(std::lround(v * 255.0f)) << (8 * c);
    }
    return out;
}

// The texel a host pixel of the whole-target quad samples, nearest texel.
uint32_t TexelAt(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    // Integer division picks the half: at width 16, x = 9 gives 18 / 16 = 1, and y = 3 gives 6 /
    // 16 = 0, so the pixel takes TEXELS[1], green.
    return TEXELS[(y * 2 / height) * 2 + x * 2 / width];
}

// State set by a test stays for its later draws, so a case in a loop has to set again whatever an
// earlier case changed.
class Draws : public RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        target = ColourSurface(Contiguous(W * H * 4), W, H);
        state.colourTarget = target;
        state.viewport = {0, 0, W, H, 0, 1};
        state.zScale = Z_SCALE_24;
        state.Method(0x358) = 0x01010101; // all channels written
        const uint32_t texels = Contiguous(4096);
        Write(texels, TEXELS.data(), sizeof TEXELS);
        // Both size arguments are powers of two, 2^1 by 2^1 texels.
        texture = Header(texels, FormatWord(0x06, 1, 1));
    }
    // A vertex buffer of `bytes` bound to stream 0.
    void Bind(const void* vertices, uint32_t bytes, uint32_t stride) {
        // Takes new guest memory on each call, so the vertices of an earlier draw in the same
        // frame are not overwritten.
        const uint32_t data = Contiguous(bytes);
        Write(data, vertices, bytes);
        state.streams[0] = {Header(data, 0, 0, 0x00010001), stride};
    }
    // Writes one stage's words, at 32 words a stage. The second alpha argument is not set, so
    // callers pass alpha operations that use only the first.
    void Stage(uint32_t s, uint32_t colour_op, uint32_t colour_arg1, uint32_t colour_arg2,
               uint32_t alpha_op, uint32_t alpha_arg1) {
        uint32_t* t = &state.textureStageStates[s * 32];
        t[12] = colour_op;
        t[14] = colour_arg1;
        t[15] = colour_arg2;
        t[16] = alpha_op;
        t[18] = alpha_arg1;
    }
    void ClearTo(uint32_t colour) {
        // The rectangle is in guest pixels; at render scale 2 it still names the whole target.
        const int32_t whole[4] = {0, 0, static_cast<int32_t>(W), static_cast<int32_t>(H)};
        m_backend->Clear(state, 1, whole, 0xF0, colour, 1.0f, 0);
    }
    // A pretransformed quad from (x0, y0) to (x1, y1) in guest pixels, texture 0 to 1 over it.
    struct ScreenVertex {
        float x, y, z, rhw;
        uint32_t diffuse;
        float u, v;
    };
    // The corners go top left, top right, bottom left, bottom right, the order a four-vertex
    // triangle strip needs. Quad q starts at vertex q * 4, which lets a test keep many quads in
    // one buffer.
    static void AppendScreenQuad(std::vector<ScreenVertex>& out, float x0, float y0, float x1,
                                 float y1, uint32_t diffuse) {
        out.push_back({x0, y0, 0.5f, 1, diffuse, 0, 0});
        out.push_back({x1, y0, 0.5f, 1, diffuse, 1, 0});
        out.push_back({x0, y1, 0.5f, 1, diffuse, 0, 1});
        out.push_back({x1, y1, 0.5f, 1, diffuse, 1, 1});
    }
    // Sets the vertex format together with the stream, since the two must agree.
    void BindScreenQuads(const std::vector<ScreenVertex>& quads) {
        state.vertexShaderHandle = FVF_XYZRHW_DIFFUSE_TEX1;
        Bind(quads.data(), static_cast<uint32_t>(quads.size() * sizeof(ScreenVertex)),
             sizeof(ScreenVertex));
    }
    uint64_t Dropped(DropReason reason) const {
        return m_backend->Stats().dropped[static_cast<size_t>(reason)];
    }

    DeviceState state;
    SurfaceRef target;
    uint32_t texture = 0;
};

TEST_F(Draws, FixedFunctionLitTexturedFoggedQuad) {
    struct Vertex {
        float p[3], n[3], uv[2];
    };
    // The normals point along -z, straight at the light, so N . L is 1 at all four corners and the
    // lighting is even across the quad.
    const Vertex quad[4] = {{{-1, 1, 0.5f}, {0, 0, -1}, {0, 0}},
                            {{1, 1, 0.5f}, {0, 0, -1}, {1, 0}},
                            {{-1, -1, 0.5f}, {0, 0, -1}, {0, 1}},
                            {{1, -1, 0.5f}, {0, 0, -1}, {1, 1}}};
    Bind(quad, sizeof quad, sizeof(Vertex));
    state.vertexShaderHandle = FVF_XYZ_NORMAL_TEX1;
    // With identity view, projection and world matrices the positions are already clip
    // coordinates, and the quad from -1 to 1 covers the whole target at depth 0.5.
    for (uint32_t t : {2u, 3u, 256u}) {
        state.transforms[t] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    }
    // One directional light shining along +z onto the quad, whose normal faces it.
    state.renderStates[102] = 1;
    state.lightEnableMask = 1;
    state.lights[0].type = 3;
    state.lights[0].direction = {0, 0, 1};
    state.lights[0].diffuse = {1.0f, 0.5f, 0.25f, 1};
    state.material.diffuse = {1, 1, 1, 1};
    // Lifts each channel by 0.1, which takes red to 1.1 and so tests the clamp to 1.
    state.material.emissive = {0.1f, 0.1f, 0.1f, 0};
    // Linear fog from 0 to 1: depth 0.5 keeps half of the colour.
    state.renderStates[92] = 1;
    state.renderStates[93] = 3;
    state.renderStates[94] = Bits(0);
    state.renderStates[95] = Bits(1);
    state.renderStates[138] = 0xFF0000FF;
    state.textures[0] = texture;
    // Colour is texel times lit colour; alpha comes from the texture alone, where it is 1.
    Stage(0, OP_MODULATE, ARG_TEXTURE, ARG_DIFFUSE, OP_SELECT_ARG1, ARG_TEXTURE);
    Stage(1, OP_DISABLE, 0, 0, OP_DISABLE, 0);

    ClearTo(0xFF000000);
    m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    EXPECT_EQ(m_backend->Stats().drawCalls, 1u);

    // Lit: emissive + diffuse x (N . L), clamped; then modulated by the texel; then half fog.
    const std::array<float, 4> lit = {std::fmin(0.1f + 0.25f, 1.0f), std::fmin(0.1f + 0.5f, 1.0f),
                                      std::fmin(0.1f + 1.0f, 1.0f), 1};
    std::vector<uint32_t> want(W * H);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t texel = TexelAt(x, y, W, H);
            std::array<float, 4> c{};
            for (int k = 0; k < 3; ++k) {
                // In the top left block the texel is red, so red is 0.5 * 1 * 1 = 0.5, blue gets
                // only the fog's 0.5 and green is 0. The pixel is 0xFF800080.
                c[k] = 0.5f * Channel(texel, k) * lit[k] + 0.5f * Channel(0xFF0000FF, k);
            }
            c[3] = 1;
            want[y * W + x] = Pack(c);
        }
    }
    EXPECT_EQ(CountFar(ReadTarget(target), want, W, "lit quad"), 0u);
}

TEST_F(Draws, RegisterCombinerKey) {
    std::vector<ScreenVertex> quads;
    const uint32_t diffuse = 0xFF3366FF;
    AppendScreenQuad(quads, 0, 0, W, H, diffuse);
    BindScreenQuads(quads);
    state.textures[0] = texture;
    state.renderStates[136] = 1; // stage 0 samples a 2D texture
    state.Method(0xA60) = 0xFF808080;
    state.Method(0xA80) = 0xFF404040;
    auto shader = std::make_shared<PixelShader>();
    // A reference into the shader that the state shares, so writing def[34] later changes the
    // shader the next draw sees.
    auto& def = shader->definition;
    def[53] = 1;                // one general combiner, constants shared by the stages
    def[34] = 0x08010402;       // A = t0, B = c0, C = v0, D = c1
    def[45] = 0xC00;            // r0.rgb = A x B + C x D
    def[0] = 0x20200000;        // alpha: A = B = 1 - 0
    def[26] = 0xC0;             // r0.a = A x B
    state.pixelShader = shader; // no final combiner: r0 is the colour

    struct Case {
        const char* name;
        uint32_t rgbInputs;
        bool withV0;
    };
    // The second case has zero in the bytes for C and D, which removes the second product and
    // leaves t0 x c0.
    const Case cases[] = {{"t0 c0 + v0 c1", 0x08010402, true}, {"t0 c0", 0x08010000, false}};
    for (const Case& c : cases) {
        def[34] = c.rgbInputs;
        // Taken before each draw, because the count also holds what earlier draws compiled.
        const uint64_t compiled = m_backend->Shaders().CompileCount();
        ClearTo(0xFF000000);
        m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
        EXPECT_GE(m_backend->Shaders().CompileCount(), compiled + 1) << c.name; // a new key
        std::vector<uint32_t> want(W * H);
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                const uint32_t texel = TexelAt(x, y, W, H);
                std::array<float, 4> v{};
                for (int k = 0; k < 3; ++k) {
                    // Top left in the first case, where the texel is red: red is 0.502 + 0.2 *
                    // 0.251, or 141; green is 0.4 * 0.251, or 26; blue is 1 * 0.251, or 64.
                    v[k] = Channel(texel, k) * Channel(0xFF808080, k) +
                           (c.withV0 ? Channel(diffuse, k) * Channel(0xFF404040, k) : 0.0f);
                }
                v[3] = 1;
                want[y * W + x] = Pack(v);
            }
        }
        EXPECT_EQ(CountFar(ReadTarget(target), want, W, c.name), 0u);
    }
}

TEST_F(Draws, AlphaTestTable) {
    // Row r, column f: compare function f against reference 127, 128 and 129 for alpha 128.
    constexpr uint32_t REFS[3] = {127, 128, 129};
    std::vector<ScreenVertex> quads;
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t f = 0; f < 8; ++f) {
            // Each quad covers a single pixel, column f of row r, so the 24 results lie side by
            // side in one target. The diffuse alpha of 0x80 is the 128 being compared.
            AppendScreenQuad(quads, static_cast<float>(f), static_cast<float>(r),
                             static_cast<float>(f + 1), static_cast<float>(r + 1), 0x80FFFFFF);
        }
    }
    BindScreenQuads(quads);
    Stage(0, OP_SELECT_ARG1, ARG_DIFFUSE, 0, OP_SELECT_ARG1, ARG_DIFFUSE);
    Stage(1, OP_DISABLE, 0, 0, OP_DISABLE, 0);
    state.Method(0x300) = 1;
    ClearTo(0);
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t f = 0; f < 8; ++f) {
            // The registers change between draws with no read-back between them, so each draw has
            // to keep the reference and function it was issued with.
            state.Method(0x340) = REFS[r];
            state.Method(0x33C) = 0x200 + f;
            // The third argument is the first vertex, four for each quad before this one.
            m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, (r * 8 + f) * 4, 4, nullptr);
        }
    }
    std::vector<uint32_t> want(W * H, 0);
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t f = 0; f < 8; ++f) {
            const int a = 128, ref = static_cast<int>(REFS[r]);
            // Indexed by the compare function. For reference 127, alpha 128 is greater, so 4, 5, 6
            // and 7 pass and 0 to 3 fail.
            const bool pass[8] = {false, a<ref, a == ref, a <= ref, a> ref, a != ref, a >= ref,
                                  true};
            want[r * W + f] = pass[f] ? 0x80FFFFFFu : 0u;
        }
    }
    EXPECT_EQ(CountFar(ReadTarget(target), want, W, "alpha test"), 0u);
    // Draws whose pixel fails the test count as well: the alpha test rejects pixels, not draws.
    EXPECT_EQ(m_backend->Stats().drawCalls, 24u);
}

TEST_F(Draws, DepthIsBoundOnlyWhenTestedAndOfTheSameHostSize) {
    std::vector<ScreenVertex> quads;
    AppendScreenQuad(quads, 0, 0, W, H, 0xFFFFFFFF);
    BindScreenQuads(quads);
    Stage(0, OP_SELECT_ARG1, ARG_DIFFUSE, 0, OP_SELECT_ARG1, ARG_DIFFUSE);
    Stage(1, OP_DISABLE, 0, 0, OP_DISABLE, 0);
    // Turns the picture into the answer: the quad appears only if no depth target was bound.
    state.Method(0x354) = 0x200; // a depth test that never passes
    // Gives each case a surface at a new address, so a depth target from an earlier case is not
    // found again.
    const auto depth_surface = [&](uint32_t width, uint32_t height) {
        const uint32_t format = FormatWord(0x2A, 0, 0);
        const uint32_t size = SizeWord(width, height, width * 4);
        const uint32_t data = Contiguous(width * height * 4);
        return SurfaceRef{Header(data, format, size), memory::PhysicalAddress(data), format, size};
    };
    struct Case {
        const char* name;
        uint32_t depthTest, depthWidth;
        bool drawn;
        // Targets in play after the draw, counting the colour target. With another size the depth
        // target is made, so this is 2, but it is not bound and the quad is drawn.
        size_t targets;
    };
    const Case cases[] = {
        {"tests off", 0, W, true, 1},
        {"same size", 1, W, false, 2},
        {"other size", 1, 2 * W, true, 2},
    };
    for (const Case& c : cases) {
        m_backend->Flush();
        state.depthTarget = depth_surface(c.depthWidth, H);
        state.renderStates[143] = c.depthTest;
        ClearTo(0);
        // Taken after the clear, which has already made the colour target; the + 1 below counts it
        // back in.
        const size_t before = m_backend->TargetCount();
        m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
        EXPECT_EQ(m_backend->TargetCount() - before + 1, c.targets) << c.name;
        const std::vector<uint32_t> want(W * H, c.drawn ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(CountFar(ReadTarget(target), want, W, c.name), 0u);
    }
}

TEST_F(Draws, ScissorAtRenderScaleTwo) {
    m_backend.reset();
    // Twice the 640 x 480 passed to Init gives a render scale of 2. The settings have to be in
    // place before the new backend starts.
    settings().width = 1280;
    settings().height = 960;
    m_backend = std::make_unique<D3D12Backend>();
    ASSERT_TRUE(m_backend->Init(640, 480));
    std::vector<ScreenVertex> quads;
    // The quad covers the whole target, so only the viewport and the scissor rectangle can cut it.
    AppendScreenQuad(quads, 0, 0, W, H, 0xFFFFFFFF);
    BindScreenQuads(quads);
    Stage(0, OP_SELECT_ARG1, ARG_DIFFUSE, 0, OP_SELECT_ARG1, ARG_DIFFUSE);
    Stage(1, OP_DISABLE, 0, 0, OP_DISABLE, 0);
    state.viewport = {2, 2, 12, 12, 0, 1};
    state.scissorCount = 1;
    state.scissorRects[0] = {4, 0, 20, 8}; // meets the viewport in (4, 2) to (14, 8)
    ClearTo(0);
    m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    // The target is read at host size, 32 x 32 pixels, hence four times W * H and rows of 2 * W.
    std::vector<uint32_t> want(4 * W * H, 0);
    // The guest area (4, 2) to (14, 8) doubled: x from 8 to 27 and y from 4 to 15, with the far
    // edges exclusive.
    for (uint32_t y = 4; y < 16; ++y) {
        for (uint32_t x = 8; x < 28; ++x) {
            want[y * 2 * W + x] = 0xFFFFFFFF;
        }
    }
    EXPECT_EQ(CountFar(ReadTarget(target), want, 2 * W, "scissor"), 0u);
}

// Four strips in one list: the second changes only its draw constants, the third only its
// texture, the fourth goes back to the first's; each must sample what it bound.
TEST_F(Draws, DrawsThatChangeOnlyConstantsOrOnlyTexturesKeepTheRest) {
    constexpr uint32_t ARG_TFACTOR = 3, RS_TEXTURE_FACTOR = 148;
    // A colour that is not among TEXELS, used for all four texels, so a strip that sampled the
    // wrong texture stands out.
    constexpr uint32_t OTHER = 0xFF20C040u;
    const std::array<uint32_t, 4> other = {OTHER, OTHER, OTHER, OTHER};
    const uint32_t other_texels = Contiguous(4096);
    Write(other_texels, other.data(), sizeof other);
    const uint32_t other_texture = Header(other_texels, FormatWord(0x06, 1, 1));
    Stage(0, OP_MODULATE, ARG_TEXTURE, ARG_TFACTOR, OP_SELECT_ARG1, ARG_TEXTURE);
    Stage(1, OP_DISABLE, 0, 0, OP_DISABLE, 0);
    struct Strip {
        uint32_t texture, factor;
    };
    const Strip strips[4] = {{texture, 0xFFFFFFFFu},
                             {texture, 0xFF808080u},
                             {other_texture, 0xFFFFFFFFu},
                             {texture, 0xFFFFFFFFu}};
    ClearTo(0);
    for (uint32_t i = 0; i < 4; ++i) {
        std::vector<ScreenVertex> quad;
        // Strip i covers guest columns i * 4 to i * 4 + 3 over the full height.
        AppendScreenQuad(quad, static_cast<float>(i * 4), 0, static_cast<float>(i * 4 + 4), H,
                         0xFFFFFFFF);
        BindScreenQuads(quad);
        state.textures[0] = strips[i].texture;
        state.renderStates[RS_TEXTURE_FACTOR] = strips[i].factor;
        m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    }
    std::vector<uint32_t> want(W * H);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            const Strip& s = strips[x / 4];
            // The texture runs from 0 to 1 across each strip, so the column counts from the
            // strip's own left edge: x = 6 is column 2 of strip 1 and takes the right-hand texel.
            const uint32_t texel = s.texture == texture ? TexelAt(x % 4, y, 4, H) : OTHER;
            std::array<float, 4> c{};
            for (int k = 0; k < 3; ++k) {
                // A factor of 0x80 takes the second strip to about half, 255 to 128. A stale
                // factor would show there or in the third strip.
                c[k] = Channel(texel, k) * Channel(s.factor, k);
            }
            c[3] = 1;
            want[y * W + x] = Pack(c);
        }
    }
    EXPECT_EQ(CountFar(ReadTarget(target), want, W, "strips"), 0u);
}

TEST_F(Draws, AFullUploadRingIsSubmittedBeforeTheDraw) {
    std::vector<ScreenVertex> quads;
    AppendScreenQuad(quads, 0, 0, W, H, 0xFF00FF00);
    BindScreenQuads(quads);
    Stage(0, OP_SELECT_ARG1, ARG_DIFFUSE, 0, OP_SELECT_ARG1, ARG_DIFFUSE);
    Stage(1, OP_DISABLE, 0, 0, OP_DISABLE, 0);
    ClearTo(0);
    // Sets the fill level directly instead of issuing enough draws to reach it. The limit itself
    // still passes; one byte more makes the backend wait before the draw.
    m_backend->CurrentSlot().SetUploadUsed(UPLOAD_GUARD_BYTES); // at the limit: no wait
    m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    EXPECT_EQ(m_backend->Stats().uploadGuardWaits, 0u);
    m_backend->CurrentSlot().SetUploadUsed(UPLOAD_GUARD_BYTES + 1);
    m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    EXPECT_EQ(m_backend->Stats().uploadGuardWaits, 1u);
    EXPECT_LT(m_backend->CurrentSlot().UploadUsed(), 0x10000u); // the ring started again
    EXPECT_EQ(m_backend->Stats().drawCalls, 2u);
    // Two draws of four vertices: the draw that met the guard is carried out once, neither lost
    // nor repeated.
    EXPECT_EQ(m_backend->Stats().vertices, 8u);
    EXPECT_EQ(m_backend->Stats().rawDraws, 2u); // used in place, not converted
    const std::vector<uint32_t> want(W * H, 0xFF00FF00u);
    EXPECT_EQ(CountFar(ReadTarget(target), want, W, "after the guard"), 0u);
}

TEST_F(Draws, DroppedDrawsAreCountedAndLoggedDuringACapture) {
    std::vector<ScreenVertex> quads;
    AppendScreenQuad(quads, 0, 0, W, H, 0xFFFFFFFF);
    BindScreenQuads(quads);
    Stage(0, OP_SELECT_ARG1, ARG_DIFFUSE, 0, OP_SELECT_ARG1, ARG_DIFFUSE);
    // Counted before the first draw, to show that a draw dropped for want of vertices leaves no
    // target behind.
    const size_t targets = m_backend->TargetCount();

    // Without a capture a drop is only counted.
    DeviceState no_stream = state;
    no_stream.streams[0] = {};
    m_backend->Draw(no_stream, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    EXPECT_EQ(Dropped(DropReason::NotAssembled), 1u);
    EXPECT_EQ(m_backend->TargetCount(), targets); // before any target is made

    // A temporary file is opened in binary mode, so the \r\n line ends are read back exactly as
    // written.
    std::FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    m_backend->SetFrameText(text);
    m_backend->Draw(no_stream, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    DeviceState no_target = state;
    no_target.colourTarget = {};
    // The surface is set as depth only. With the depth tests off it is not used, so the draw has
    // no target at all and is dropped for that reason.
    no_target.depthTarget = target;
    m_backend->Draw(no_target, PRIMITIVE_TRIANGLE_LIST, 0, 3, nullptr); // depth unused
    m_backend->Draw(state, PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);    // drawn
    // Detaches the file before it is read and closed, so that the backend keeps no pointer to a
    // closed stream.
    m_backend->SetFrameText(nullptr);
    EXPECT_EQ(Dropped(DropReason::NotAssembled), 2u);
    EXPECT_EQ(Dropped(DropReason::NoTarget), 1u);
    EXPECT_EQ(m_backend->Stats().drawCalls, 1u);
    // One draw before the capture and three during it; three of them were dropped and one was
    // drawn.
    EXPECT_EQ(m_backend->Stats().draws, 4u);

    std::rewind(text);
    std::string lines(4096, '\0');
    // Cuts the buffer to the bytes actually read, so the comparisons do not run into padding.
    lines.resize(std::fread(lines.data(), 1, lines.size(), text));
    std::fclose(text);
    char want[256];
    // The numbers start at 0000 with the capture, although one draw was dropped before it. In
    // these lines prim 6 is the strip and prim 5 the list.
    std::snprintf(want, sizeof want,
                  "0000 dropped draw rt %08X prim 6 count 4 vs 00000144: not assembled\r\n"
                  "0001 dropped draw rt 00000000 prim 5 count 3 vs 00000144: no target\r\n",
                  target.data);
    EXPECT_EQ(lines.substr(0, std::strlen(want)), want);
    // The drawn draw has its own line after them.
    char drawn[64];
    std::snprintf(drawn, sizeof drawn, "0002 draw rt %08X ds 00000000 prim 6 count 4 ",
                  target.data);
    // Compares only the start of the line, since further fields follow the vertex count.
    EXPECT_EQ(lines.substr(std::strlen(want), std::strlen(drawn)), drawn);
}

} // namespace
} // namespace gpu::testing
