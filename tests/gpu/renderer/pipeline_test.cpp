/*
 * Checks the way from console render state to a host pipeline. The table tests map single console
 * values to Direct3D 12 enums, the key test packs device state and vertex input into a
 * PipelineKey, and the fixture tests hand keys and compiled shaders to the backend, which keeps
 * one result per key. The last test draws with the backend's own blit shaders and reads the target
 * back. Keys hold console values, such as 0x302 for a blend factor, so the mapping belongs to
 * making the pipeline and not to filling the key.
 */
#include <string>

#include <gtest/gtest.h>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/pipeline_key.h"
#include "runtime/gpu/vertex_input.h"
#include "tests/gpu/renderer/renderer_fixture.h"

namespace gpu::testing {
namespace {

namespace d3d = host::d3d12;
using d3d::Blend;

// Direct3D 12 does not accept colour factors in the alpha equation, so there 0x300 gives SrcAlpha
// where the colour side gives SrcColor. Values outside the tables fall back instead of failing:
// 0x1234 to One, operation 7 to Add, comparison 0x300 to Always and stencil operation 0x9999 to
// Keep.
TEST(PipelineTables, ConsoleValuesMapToHostOnes) {
    struct BlendCase {
        uint32_t console;
        Blend colour, alpha;
    };
    const BlendCase blends[] = {
        {0, Blend::Zero, Blend::Zero},
        {1, Blend::One, Blend::One},
        {0x300, Blend::SrcColor, Blend::SrcAlpha},
        {0x301, Blend::InvSrcColor, Blend::InvSrcAlpha},
        {0x302, Blend::SrcAlpha, Blend::SrcAlpha},
        {0x303, Blend::InvSrcAlpha, Blend::InvSrcAlpha},
        {0x304, Blend::DestAlpha, Blend::DestAlpha},
        {0x305, Blend::InvDestAlpha, Blend::InvDestAlpha},
        {0x306, Blend::DestColor, Blend::DestAlpha},
        {0x307, Blend::InvDestColor, Blend::InvDestAlpha},
        {0x308, Blend::SrcAlphaSat, Blend::SrcAlphaSat},
        {0x8001, Blend::BlendFactor, Blend::BlendFactor},
        {0x8002, Blend::InvBlendFactor, Blend::InvBlendFactor},
        // The constant's alpha, not its colour.
        {0x8003, Blend::BlendFactorAlpha, Blend::BlendFactorAlpha},
        {0x8004, Blend::InvBlendFactorAlpha, Blend::InvBlendFactorAlpha},
        {0x1234, Blend::One, Blend::One},
    };
    for (const BlendCase& c : blends) {
        EXPECT_EQ(ColourBlendFactor(c.console), c.colour) << std::hex << c.console;
        EXPECT_EQ(AlphaBlendFactor(c.console), c.alpha) << std::hex << c.console;
    }
    EXPECT_EQ(BlendOperation(0x8007), d3d::BlendOp::Min);
    EXPECT_EQ(BlendOperation(0x8008), d3d::BlendOp::Max);
    EXPECT_EQ(BlendOperation(0x800A), d3d::BlendOp::Subtract);
    EXPECT_EQ(BlendOperation(0x800B), d3d::BlendOp::RevSubtract);
    EXPECT_EQ(BlendOperation(0x8009), d3d::BlendOp::Add);
    EXPECT_EQ(BlendOperation(7), d3d::BlendOp::Add);
    // Listed in console order, so the index is the console value less 0x200: 0x203 is entry 3,
    // LessEqual.
    const d3d::ComparisonFunc funcs[] = {
        d3d::ComparisonFunc::Never,        d3d::ComparisonFunc::Less,
        d3d::ComparisonFunc::Equal,        d3d::ComparisonFunc::LessEqual,
        d3d::ComparisonFunc::Greater,      d3d::ComparisonFunc::NotEqual,
        d3d::ComparisonFunc::GreaterEqual, d3d::ComparisonFunc::Always};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Comparison(0x200 + i), funcs[i]) << i;
    }
    EXPECT_EQ(Comparison(0x300), d3d::ComparisonFunc::Always);
    const std::pair<uint32_t, d3d::StencilOp> ops[] = {
        {0x1E00, d3d::StencilOp::Keep},    {0, d3d::StencilOp::Zero},
        {0x1E01, d3d::StencilOp::Replace}, {0x1E02, d3d::StencilOp::IncrSat},
        {0x1E03, d3d::StencilOp::DecrSat}, {0x150A, d3d::StencilOp::Invert},
        {0x8507, d3d::StencilOp::Incr},    {0x8508, d3d::StencilOp::Decr},
        {0x9999, d3d::StencilOp::Keep}};
    for (const auto& [console, op] : ops) {
        EXPECT_EQ(StencilOperation(console), op) << std::hex << console;
    }
}

TEST(PipelineKeys, FieldsAreTakenOnlyWhereTheyMatter) {
    DeviceState state;
    VertexInput input;
    // Bits 0 and 3 are set, so attributes 0 and 3 are in use and the other elements of the key
    // stay 0.
    input.attributeMask = 0x9;
    input.attributes[0] = {2, 0, 0};
    input.attributes[3] = {28, 1, 16};
    input.topology = 2;
    state.Method(0x344) = 0x302; // blending is off: the factors stay out of the key
    // Four bytes of 1 come out as the four-bit mask 0xF.
    state.Method(0x358) = 0x01010101;
    state.renderStates[143] = 1; // depth test, but no depth target
    state.renderStates[147] = 0x900;
    PipelineKey key;
    // The two null pointers stand for the absent colour and depth targets, which is why hasColour
    // and depthEnable are 0 although the depth test was switched on.
    FillPipelineKey(state, input, 11, 22, nullptr, nullptr, key);
    EXPECT_EQ(key.vsBlobKey, 11u);
    EXPECT_EQ(key.psBlobKey, 22u);
    EXPECT_EQ(key.element[0], 2u);
    // An element is packed into one word with the second value from bit 8 and the third from bit
    // 16: 28, 1 and 16 make 0x0010011C.
    EXPECT_EQ(key.element[3], 28u | 1u << 8 | 16u << 16);
    EXPECT_EQ(key.element[1], 0u);
    EXPECT_EQ(key.srcBlend, 0u);
    EXPECT_EQ(key.writeMask, 0xFu);
    EXPECT_EQ(key.depthEnable, 0u);
    EXPECT_EQ(key.cullEnable, 1u);
    EXPECT_EQ(key.cullClockwise, 1u);
    EXPECT_EQ(key.hasColour, 0u);

    PipelineKey same;
    state.Method(0x360) = 0xFF; // stencil is off: not in the key
    FillPipelineKey(state, input, 11, 22, nullptr, nullptr, same);
    EXPECT_EQ(PipelineKeyHash(key), PipelineKeyHash(same));
    // With blending switched on the factor stored earlier enters the key, so the same state now
    // needs a different pipeline.
    state.Method(0x304) = 1;
    FillPipelineKey(state, input, 11, 22, nullptr, nullptr, same);
    EXPECT_EQ(same.srcBlend, 0x302u);
    EXPECT_NE(PipelineKeyHash(key), PipelineKeyHash(same));
}

class Pipelines : public RendererTest {
protected:
    // Returns the owning pointer. MakePipeline is given raw ones, so a test keeps the result in a
    // local for as long as it makes pipelines from it. The key the compiler hands back is dropped,
    // as these tests choose their own.
    ShaderBlobPtr Compile(const char* text, const char* profile) {
        uint64_t key = 0;
        return m_backend->Shaders().CompileHlsl(text, "main", profile, key);
    }
};

// The semantics ATTR0 and ATTR3 carry the attribute numbers, so a key for this shader needs mask
// 0x9 with elements 0 and 3 filled.
constexpr const char* VS = "struct VIn { float4 p : ATTR0; float4 c : ATTR3; };\n"
                           "struct VOut { float4 p : SV_Position; float4 c : COLOR0; };\n"
                           "VOut main(VIn i) { VOut o; o.p = i.p; o.c = i.c; return o; }\n";
constexpr const char* PS = "float4 main(float4 p : SV_Position, float4 c : COLOR0) : SV_Target "
                           "{ return c; }\n";

TEST_F(Pipelines, MadeOncePerKeyAndFailuresRemembered) {
    const ShaderBlobPtr vs = Compile(VS, "vs_5_0");
    const ShaderBlobPtr ps = Compile(PS, "ps_5_0");
    ASSERT_TRUE(vs && ps);
    PipelineKey key{};
    key.attributeMask = 0x9;
    key.element[0] = d3d::FORMAT_R32G32B32A32_FLOAT;
    // The colour starts at byte 16, right behind the four floats of the position.
    key.element[3] = d3d::FORMAT_B8G8R8A8_UNORM | 16u << 16;
    key.topology = 2;
    key.hasColour = 1;
    key.colourFormat = d3d::FORMAT_B8G8R8A8_UNORM;
    key.writeMask = 0xF;
    key.blendEnable = 1;
    key.srcBlend = 0x8003;
    key.dstBlend = 0x8004;
    d3d::PipelineState* first = m_backend->MakePipeline(key, vs.get(), ps.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_backend->PipelinesCreated(), 1u);
    // The same key must give back the same object, and the unchanged count shows that nothing was
    // made behind it.
    EXPECT_EQ(m_backend->MakePipeline(key, vs.get(), ps.get()), first);
    EXPECT_EQ(m_backend->PipelinesCreated(), 1u);

    // Depth, stencil, culling and bias change the key while the shaders stay the same, so a second
    // pipeline is due.
    key.hasDepth = 1;
    key.depthEnable = 1;
    key.depthWrite = 1;
    key.depthFunc = 0x203;
    key.stencilEnable = 1;
    key.stencilFunc = 0x207;
    key.stencilPass = 0x1E01;
    key.cullEnable = 1;
    key.depthBias = 4;
    EXPECT_NE(m_backend->MakePipeline(key, vs.get(), ps.get()), nullptr);
    EXPECT_EQ(m_backend->PipelinesCreated(), 2u);

    // Without a pixel shader nothing can be made; the failure is logged once and kept.
    key.psBlobKey = 99;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(m_backend->MakePipeline(key, vs.get(), nullptr), nullptr);
    // This time the pixel shader is there, yet the result is still null: the lookup goes by the
    // key alone, so a key that failed once is not tried again.
    EXPECT_EQ(m_backend->MakePipeline(key, vs.get(), ps.get()), nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // First and last position agree when the message occurs once, but also when it is absent,
    // which the next check rules out.
    EXPECT_EQ(log.find("d3d12: pipeline creation failed"),
              log.rfind("d3d12: pipeline creation failed"));
    EXPECT_NE(log.find("d3d12: pipeline creation failed"), std::string::npos);
}

TEST_F(Pipelines, BlitCopiesTheSourceIntoTheBoundTarget) {
    const uint32_t data = Contiguous(4096);
    const SurfaceRef surface = ColourSurface(data, 2, 2);
    TargetRecord* target = m_backend->FindOrMakeTarget(surface, TARGET_COLOUR);
    ASSERT_NE(target, nullptr);
    // The last pixel is not opaque, so it would show if the blit lost the source's alpha despite
    // keepAlpha.
    const uint32_t image[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
    // 8 is the length of a row in bytes: two pixels of 4 bytes.
    d3d::Ref<d3d::Resource> source = m_backend->UploadImage(image, 8, 2, 2);
    ASSERT_TRUE(source);
    // Taken before the upload because that blits too. Both blits together may add one vertex and
    // one pixel shader, no more.
    const uint64_t compiled = m_backend->Shaders().CompileCount();
    // Binds the target, sets viewport and scissor and blits the guest pixels over it.
    m_backend->UploadCpuPixels(*target, surface);
    BlitOptions options;
    options.keepAlpha = true;
    const float uv[4] = {0, 0, 1, 1};
    m_backend->DrawBlit(*source, d3d::FORMAT_B8G8R8A8_UNORM, uv, options);
    EXPECT_EQ(m_backend->Shaders().CompileCount(), compiled + 2); // one blit pipeline
    const std::vector<uint32_t> pixels = ReadPixels(*target->resource, target->state, 2, 2);
    // Source and target are both 2x2 and uv spans the whole source, so each texel lands on one
    // pixel and the match can be exact.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pixels[i], image[i]) << i;
    }
}

} // namespace
} // namespace gpu::testing
