// Generated shaders run on a real device: the edge snap of the screen-space epilogue, the
// console's alpha test and the point geometry shader's corners.

#include <gtest/gtest.h>

#include <cstring>

#include "host/hlsl_compiler/hlsl_compiler.h"
#include "runtime/gpu/shaders/fixed_function_vertex.h"
#include "runtime/gpu/shaders/pixel_shader.h"
#include "runtime/gpu/shaders/point_sprite.h"
#include "runtime/gpu/shaders/stage_interface.h"
#include "tests/gpu/shaders/vulkan_draw.h"
#include "tests/needs_environment.h"

namespace {

using shadertest::DrawDesc;
using shadertest::VulkanDraw;

std::vector<uint32_t> Compile(const std::string& text, const char* profile) {
    auto result = host::hlsl_compiler::Compile(text, "main", profile);
    EXPECT_TRUE(result.ok) << result.message;
    return result.spirv;
}

// Draw constants: the target's console size, render-state defaults that let everything through.
std::vector<float> Constants(float width, float height, float points) {
    std::vector<float> dc(gpu::dc_offset::SIZE / 4, 0.0f);
    const float surf[4] = {width, height, 1, points};
    std::memcpy(&dc[gpu::dc_offset::SURF / 4], surf, sizeof surf);
    dc[gpu::dc_offset::MISC / 4 + 1] = 7; // alpha test: always
    return dc;
}

class ShaderRender : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_draw = VulkanDraw::Create(error);
        NEEDS_ENVIRONMENT(m_draw != nullptr, "Vulkan device (lavapipe): " + error);
        gpu::ShaderKey key;
        std::memset(static_cast<void*>(&key), 0, sizeof key);
        key.stages[0].colorOp = 1; // the diffuse colour alone
        m_pixel = Compile(gpu::MakePixelShader(key), "ps_5_0");
    }

    std::vector<uint8_t> Run(const DrawDesc& desc) {
        std::vector<uint8_t> pixels;
        std::string error;
        EXPECT_TRUE(m_draw->Draw(desc, pixels, error)) << error;
        return pixels;
    }

    static const uint8_t* At(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x,
                             uint32_t y) {
        return &pixels[(size_t(y) * width + x) * 4];
    }

    std::unique_ptr<VulkanDraw> m_draw;
    std::vector<uint32_t> m_pixel;
};

// Two triangles from (x0, y0) to (x1, y1) in console pixels, pretransformed (rhw 1), with an
// optional colour per vertex.
std::vector<float> Quad(float x0, float y0, float x1, float y1, const float* colour = nullptr) {
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    std::vector<float> v;
    for (const auto& c : corners) {
        v.insert(v.end(), {c[0], c[1], 0, 1});
        if (colour != nullptr) {
            v.insert(v.end(), colour, colour + 4);
        }
    }
    return v;
}

TEST_F(ShaderRender, FullTargetPassReachesTheLastHostColumnOnlyWhenSnapped) {
    // A console 8x8 pass drawn half a pixel up-left, into a target upscaled to 16x16.
    DrawDesc desc;
    desc.vs =
        Compile(gpu::MakeFixedFunctionVertexShader(1, true, 0, gpu::FixedFunctionKey{}), "vs_5_0");
    desc.ps = m_pixel;
    desc.vertices = Quad(-0.5f, -0.5f, 7.5f, 7.5f);
    desc.width = desc.height = 16;
    desc.dc = Constants(8, 8, 0);
    std::vector<uint8_t> pixels = Run(desc);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(At(pixels, 16, 15, i)[0], 255) << i;
        EXPECT_EQ(At(pixels, 16, 15, i)[1], 255) << "last column, row " << i;
        EXPECT_EQ(At(pixels, 16, i, 15)[1], 255) << "last row, column " << i;
        EXPECT_EQ(At(pixels, 16, 0, i)[1], 255) << "first column, row " << i;
    }
    // surf.w set (a point draw): nothing moves, the last host column and row stay clear.
    desc.dc = Constants(8, 8, 1);
    pixels = Run(desc);
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(At(pixels, 16, 15, i)[1], 0) << "last column, row " << i;
        EXPECT_EQ(At(pixels, 16, 14, i)[1], 255) << "column 14, row " << i;
    }
}

TEST_F(ShaderRender, AlphaTestTable) {
    DrawDesc desc;
    desc.vs = Compile(gpu::MakeFixedFunctionVertexShader(0x9, true, 0, gpu::FixedFunctionKey{}),
                      "vs_5_0");
    desc.ps = m_pixel;
    desc.attributes = 2;
    const float colour[4] = {0, 0, 0, 100.6f / 255}; // rounds to 101
    desc.vertices = Quad(-1, -1, 9, 9, colour);
    struct Case {
        float function;
        bool passes[3]; // reference 100, 101, 102
    };
    const Case cases[] = {
        {0, {false, false, false}}, {1, {false, false, true}}, {2, {false, true, false}},
        {3, {false, true, true}},   {4, {true, false, false}}, {5, {true, false, true}},
        {6, {true, true, false}},   {7, {true, true, true}},   {9, {true, true, true}},
    };
    for (const Case& c : cases) {
        for (int r = 0; r < 3; ++r) {
            desc.dc = Constants(8, 8, 0);
            desc.dc[gpu::dc_offset::MISC / 4] = float(100 + r);
            desc.dc[gpu::dc_offset::MISC / 4 + 1] = c.function;
            const std::vector<uint8_t> pixels = Run(desc);
            const bool drawn = At(pixels, 8, 4, 4)[0] == 0;
            EXPECT_EQ(drawn, c.passes[r]) << "function " << c.function << " reference " << 100 + r;
            if (drawn) {
                EXPECT_EQ(At(pixels, 8, 4, 4)[3], 101);
            }
        }
    }
}

// Sets element (row, column) of the float4x4 at `offset`: matrices are stored column by column.
void SetMatrix(std::vector<float>& dc, uint32_t offset, int row, int column, float value) {
    dc[offset / 4 + column * 4 + row] = value;
}

void Identity(std::vector<float>& dc, uint32_t offset) {
    for (int i = 0; i < 4; ++i) {
        SetMatrix(dc, offset, i, i, 1);
    }
}

TEST_F(ShaderRender, FixedFunctionTransformAndDirectionalLight) {
    gpu::FixedFunctionKey key{};
    key.lightingBits = 1;
    key.lightKinds = 3; // light 0 directional
    DrawDesc desc;
    desc.vs = Compile(gpu::MakeFixedFunctionVertexShader(0x5, false, 0, key), "vs_5_0");
    desc.ps = m_pixel;
    desc.attributes = 2; // position and normal
    const float normal[4] = {0, 0, -1, 0};
    // The left half of clip space, moved right by the world-view-projection's translation row.
    const float corners[6][2] = {{-1, 1}, {0, 1}, {-1, -1}, {0, 1}, {0, -1}, {-1, -1}};
    for (const auto& c : corners) {
        desc.vertices.insert(desc.vertices.end(), {c[0], c[1], 0.5f, 1});
        desc.vertices.insert(desc.vertices.end(), normal, normal + 4);
    }
    desc.dc = Constants(8, 8, 0);
    namespace o = gpu::dc_offset;
    Identity(desc.dc, o::WVP);
    SetMatrix(desc.dc, o::WVP, 3, 0, 1); // x += 1
    Identity(desc.dc, o::WV);
    Identity(desc.dc, o::WVN);
    const float material[5][4] = {{1, 0.5f, 0.25f, 1}, {1, 1, 1, 1}, {}, {}, {}};
    std::memcpy(&desc.dc[o::MAT / 4], material, sizeof material);
    const float ambient[4] = {0.1f, 0.1f, 0.1f, 0};
    std::memcpy(&desc.dc[o::AMB / 4], ambient, sizeof ambient);
    const float light[7][4] = {{0.5f, 0.5f, 0.5f, 1}, {}, {}, {}, {0, 0, 1, 0}, {}, {}};
    std::memcpy(&desc.dc[o::LT / 4], light, sizeof light);
    const std::vector<uint8_t> pixels = Run(desc);
    // emissive 0 + ambient material x ambient light + diffuse material x light x cos 0
    const uint8_t* lit = At(pixels, 8, 6, 4);
    EXPECT_NEAR(lit[0], 153, 1);            // 0.1 + 0.5
    EXPECT_NEAR(lit[1], 89, 1);             // 0.1 + 0.25
    EXPECT_NEAR(lit[2], 57, 1);             // 0.1 + 0.125
    EXPECT_EQ(lit[3], 255);                 // the diffuse material's alpha
    EXPECT_EQ(At(pixels, 8, 1, 4)[0], 255); // the left half stays clear (red)
    EXPECT_EQ(At(pixels, 8, 1, 4)[1], 0);
}

TEST_F(ShaderRender, PointSquaresCarrySpriteCoordinates) {
    DrawDesc desc;
    desc.vs =
        Compile(gpu::MakeFixedFunctionVertexShader(1, true, 0, gpu::FixedFunctionKey{}), "vs_5_0");
    desc.gs = Compile(gpu::MakePointSpriteGeometryShader(), "gs_5_0");
    desc.ps = Compile(gpu::EmitVertexOutput() +
                          "float4 main(VOut i) : SV_Target { return float4(i.tc3.xy, 0, 1); }\n",
                      "ps_5_0");
    desc.topology = 0;
    desc.vertices = {4, 4, 0, 1};
    desc.dc = Constants(8, 8, 1);
    const float pts[4] = {4, 1, 64, 1};
    std::memcpy(&desc.dc[gpu::dc_offset::PTS / 4], pts, sizeof pts);
    desc.clear[0] = 0;
    desc.clear[2] = 1; // blue marks what the square does not cover
    std::vector<uint8_t> pixels = Run(desc);
    // A 4 pixel square around (4, 4): pixels 2 to 5.
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 5;
            EXPECT_EQ(At(pixels, 8, x, y)[2] == 0, inside) << x << "," << y;
        }
    }
    // Sprite coordinates run from (0, 0) at the top-left to (1, 1) at the bottom-right.
    EXPECT_LT(At(pixels, 8, 2, 2)[0], 64);
    EXPECT_LT(At(pixels, 8, 2, 2)[1], 64);
    EXPECT_GT(At(pixels, 8, 5, 5)[0], 192);
    EXPECT_GT(At(pixels, 8, 5, 5)[1], 192);
    EXPECT_GT(At(pixels, 8, 5, 2)[0], 192);
    EXPECT_LT(At(pixels, 8, 5, 2)[1], 64);
    // Sprites off: every corner keeps the point's own coordinates (0, 0).
    desc.dc[gpu::dc_offset::PTS / 4 + 3] = 0;
    pixels = Run(desc);
    EXPECT_EQ(At(pixels, 8, 5, 5)[0], 0);
    EXPECT_EQ(At(pixels, 8, 5, 5)[1], 0);
    EXPECT_EQ(At(pixels, 8, 5, 5)[2], 0);
}

} // namespace
