/*
 * Checks how texture stage states become sampler descriptions, how vertex data is tested for
 * coordinates between 0 and 1, and how the backend caches groups of samplers. The first two are
 * plain functions tested without a device; the cache test needs the fixture's backend. Stage
 * states are raw 32-bit words, so float settings such as the bias pass through std::bit_cast.
 */
#include <bit>
#include <limits>

#include <gtest/gtest.h>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/renderer/sampler_desc.h"
#include "runtime/gpu/vertex_input.h"
#include "tests/gpu/renderer/renderer_fixture.h"

namespace gpu::testing {
namespace {

namespace d3d = host::d3d12;
using d3d::AddressMode;

// The indices go straight into the state array, so they address stage 0. States not listed keep
// the defaults of DeviceState, and cases that list no address state expect Wrap.
DeviceState WithStage(std::initializer_list<std::pair<uint32_t, uint32_t>> states) {
    DeviceState state;
    for (const auto& [index, value] : states) {
        state.textureStageStates[index] = value;
    }
    return state;
}

TEST(SamplerDescriptions, FromTextureStageStates) {
    const StageTexture plain{1, 0, 0, 0};
    // Differs from the plain texture in its depth format, which is what turns the sampler into a
    // comparison sampler.
    const StageTexture shadow{1, 0, 1, 0};
    struct Case {
        const char* what;
        DeviceState state;
        StageTexture texture;
        uint32_t mips;
        bool in_range;
        uint32_t anisotropic;
        bool depth_linear;
        uint32_t filter;
        AddressMode u, v, w;
        uint32_t max_anisotropy;
        d3d::ComparisonFunc func;
    };
    // The filter column holds D3D12 filter values: 0x10 is linear minification, 0x04 linear
    // magnification, 0x01 linear mips, 0x55 anisotropic, and 0x80 marks comparison. Linear in all
    // three gives 0x15; a shadow with linear min and mag gives 0x94. The anisotropy setting of 32
    // is capped at 16 and applies to the plain view with three mips but not to the one with a
    // single mip, while a stage that asks for anisotropy itself gets its own 8 even without mips.
    // An unknown address value, 9, falls back to Wrap.
    const Case cases[] = {
        {"point, wrap", WithStage({{0, 1}, {1, 1}, {2, 1}}), plain, 1, false, 0, true, 0,
         AddressMode::Wrap, AddressMode::Wrap, AddressMode::Wrap, 0, d3d::ComparisonFunc::None},
        {"in range clamps u and v, not w", WithStage({{0, 1}, {1, 1}, {2, 1}}), plain, 1, true, 0,
         true, 0, AddressMode::Clamp, AddressMode::Clamp, AddressMode::Wrap, 0,
         d3d::ComparisonFunc::None},
        {"mirror, clamp, border and the unknown", WithStage({{0, 2}, {1, 4}, {2, 9}}), plain, 1,
         false, 0, true, 0, AddressMode::Mirror, AddressMode::Border, AddressMode::Wrap, 0,
         d3d::ComparisonFunc::None},
        {"linear with linear mips", WithStage({{3, 2}, {4, 2}, {5, 2}, {0, 5}}), plain, 4, false, 0,
         true, 0x15, AddressMode::Clamp, AddressMode::Wrap, AddressMode::Wrap, 0,
         d3d::ComparisonFunc::None},
        {"anisotropic filter state", WithStage({{4, 3}, {8, 8}}), plain, 1, false, 0, true, 0x55,
         AddressMode::Wrap, AddressMode::Wrap, AddressMode::Wrap, 8, d3d::ComparisonFunc::None},
        {"anisotropy setting on a mipped view", WithStage({{4, 2}, {5, 1}}), plain, 3, false, 32,
         true, 0x55, AddressMode::Wrap, AddressMode::Wrap, AddressMode::Wrap, 16,
         d3d::ComparisonFunc::None},
        {"anisotropy setting without mips", WithStage({{4, 2}, {5, 1}}), plain, 1, false, 32, true,
         0x10, AddressMode::Wrap, AddressMode::Wrap, AddressMode::Wrap, 0,
         d3d::ComparisonFunc::None},
        {"shadow less samples greater", WithStage({{4, 2}, {3, 2}}), shadow, 1, false, 16, true,
         0x94, AddressMode::Wrap, AddressMode::Wrap, AddressMode::Wrap, 0,
         d3d::ComparisonFunc::Greater},
        {"shadow without linear depth filtering", WithStage({{4, 2}, {3, 2}}), shadow, 1, false, 0,
         false, 0x80, AddressMode::Wrap, AddressMode::Wrap, AddressMode::Wrap, 0,
         d3d::ComparisonFunc::Greater},
    };
    // Each case is taken by value, since the comparison state below is written into its device
    // state.
    for (Case c : cases) {
        if (c.texture.depthFormat) {
            // The expected function is Greater because the operands change sides: a less than b is
            // the same test as b greater than a.
            c.state.renderStates[156] = 0x201; // less
        }
        const d3d::SamplerDesc d =
            StageSampler(c.state, 0, c.texture, c.mips, c.in_range, c.anisotropic, c.depth_linear);
        EXPECT_EQ(static_cast<uint32_t>(d.filter), c.filter) << c.what;
        EXPECT_EQ(d.addressU, c.u) << c.what;
        EXPECT_EQ(d.addressV, c.v) << c.what;
        EXPECT_EQ(d.addressW, c.w) << c.what;
        EXPECT_EQ(d.maxAnisotropy, c.max_anisotropy) << c.what;
        EXPECT_EQ(d.comparisonFunc, c.func) << c.what;
    }
}

TEST(SamplerDescriptions, LodBorderAndBias) {
    // States 6 and 7 carry floats as bits, while state 29 packs a colour as alpha, red, green,
    // blue. The description wants red first, so 0x80FF4000 becomes 1, 64/255, 0 and 128/255.
    DeviceState state = WithStage({{6, std::bit_cast<uint32_t>(-0.5f)},
                                   {7, std::bit_cast<uint32_t>(2.0f)},
                                   {29, 0x80FF4000u}});
    d3d::SamplerDesc d = StageSampler(state, 0, {1, 0, 0, 0}, 1, false, 0, true);
    EXPECT_FLOAT_EQ(d.mipLodBias, -0.5f);
    EXPECT_FLOAT_EQ(d.minLod, 2.0f);
    // Without a mip filter the highest level is pinned to the lowest, 2.0, so exactly one level
    // can be sampled.
    EXPECT_FLOAT_EQ(d.maxLod, 2.0f); // no mip filter
    EXPECT_FLOAT_EQ(d.borderColour[0], 1.0f);
    EXPECT_FLOAT_EQ(d.borderColour[1], 64.0f / 255);
    EXPECT_FLOAT_EQ(d.borderColour[2], 0.0f);
    EXPECT_FLOAT_EQ(d.borderColour[3], 128.0f / 255);
    // Any mip filter lifts that pin: the upper bound becomes the largest float.
    state.textureStageStates[5] = 1;
    d = StageSampler(state, 0, {1, 0, 0, 0}, 1, false, 0, true);
    EXPECT_EQ(d.maxLod, std::numeric_limits<float>::max());
}

TEST(SamplerDescriptions, CoordinatesInRange) {
    struct Vertex {
        float x, y;
    };
    // A small overshoot such as 1.0001 or -0.0001 still counts as in range, while 1.01 does not.
    // The second vertex alone makes the other array fail.
    const Vertex inside[3] = {{0, 0}, {1.0001f, 0.5f}, {-0.0001f, 1}};
    const Vertex outside[3] = {{0, 0}, {1.01f, 0.5f}, {0, 1}};
    // The input keeps a pointer to the caller's array and no copy, so the array has to outlive it.
    const auto input_over = [](const Vertex* v, uint8_t format) {
        VertexInput input;
        input.attributeMask = 1;
        input.attributes[0] = {format, 0, 0};
        input.buffers[0] = {reinterpret_cast<const uint8_t*>(v), 3 * sizeof(Vertex),
                            sizeof(Vertex)};
        input.vertexCount = 3;
        return input;
    };
    EXPECT_TRUE(CoordinatesInRange(input_over(inside, d3d::FORMAT_R32G32_FLOAT)));
    EXPECT_FALSE(CoordinatesInRange(input_over(outside, d3d::FORMAT_R32G32_FLOAT)));
    // The same vertices declared as four floats are refused: the answer is false for a format the
    // check does not accept, not a guess from the first two values.
    EXPECT_FALSE(CoordinatesInRange(input_over(inside, d3d::FORMAT_R32G32B32A32_FLOAT)));
    VertexInput short_stream = input_over(inside, d3d::FORMAT_R32G32_FLOAT);
    // Eight bytes hold one of the three vertices. The check has to answer false here instead of
    // reading past the stated size.
    short_stream.buffers[0].size = 8;
    EXPECT_FALSE(CoordinatesInRange(short_stream));
}

class SamplerGroups : public RendererTest {};

// The cache holds 512 groups, and one more empties it completely instead of replacing a single
// entry. Group indices obtained before that no longer hold afterwards.
TEST_F(SamplerGroups, The513thGroupEmptiesTheCache) {
    VertexInput input;
    StageBindings bindings;
    // The default group takes the first place in the cache; asking for it again gives the same
    // index.
    const uint32_t first_default = m_backend->DefaultSamplerGroup();
    EXPECT_EQ(m_backend->DefaultSamplerGroup(), first_default);
    DeviceState state;
    for (uint32_t i = 0; i < 511; ++i) {
        // Steps of 1/1024 are exact in a float, so the 511 biases are all distinct and give 511
        // new groups: with the default one, 512. The largest is 510/1024, well below the 2.0 used
        // later as an unseen value.
        state.textureStageStates[6] = std::bit_cast<uint32_t>(static_cast<float>(i) / 1024);
        m_backend->BindTexturesAndSamplers(state, input, bindings);
    }
    EXPECT_EQ(m_backend->SamplerGroupCount(), 512u);
    state.textureStageStates[6] = std::bit_cast<uint32_t>(0.0f);
    m_backend->BindTexturesAndSamplers(state, input, bindings); // known: no new group
    EXPECT_EQ(m_backend->SamplerGroupCount(), 512u);
    // This is the 513th distinct group: the cache is emptied first, then holds this one alone.
    state.textureStageStates[6] = std::bit_cast<uint32_t>(2.0f);
    m_backend->BindTexturesAndSamplers(state, input, bindings);
    EXPECT_EQ(m_backend->SamplerGroupCount(), 1u);
    // The default group was lost with the rest, so asking for it makes it anew and the count goes
    // to 2.
    m_backend->DefaultSamplerGroup();
    EXPECT_EQ(m_backend->SamplerGroupCount(), 2u);
    // The samplers of the emptied cache wait for the frame slot.
    EXPECT_GE(m_backend->CurrentSlot().DeferredReleaseCount(), 2048u);
    // Flush lets go of what the slot was keeping; until then, commands already recorded may still
    // refer to the old samplers.
    m_backend->Flush();
    EXPECT_EQ(m_backend->CurrentSlot().DeferredReleaseCount(), 0u);
}

} // namespace
} // namespace gpu::testing
