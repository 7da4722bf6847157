/*
 * Checks how device state, shader facts, the pipeline key and stage bindings turn into the block
 * of constants a draw hands to its shaders. The fixture holds these inputs as members with plain
 * defaults; a test changes some of them, calls Fill and compares entries of the returned block. No
 * backend is created, so the expected numbers follow from arithmetic alone. Changes stay in place
 * between calls to Fill within a test, so the order of the steps matters.
 */
#include "runtime/gpu/renderer/draw_constants.h"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/draw_shaders.h"
#include "runtime/gpu/renderer/pipeline_key.h"
#include "runtime/gpu/renderer/records.h"
#include "runtime/gpu/renderer/stage_bindings.h"
#include "runtime/gpu/shader_objects.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace gpu::testing {
namespace {

// Render states are 32-bit words, and float states are kept in them as their bit pattern: 10.0f is
// stored as 0x41200000, not as 10.
uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

bool AllZero(const Float4& v) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
}

// Allows a small absolute error, since many expected values are quotients by 255 or cosines.
void ExpectFloat4(const Float4& got, const Float4& want, const char* what) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-6) << what << " [" << i << "]";
    }
}

Matrix Identity() {
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

class DrawConstantsTest : public GuestSpace {
protected:
    // Leaves all three transforms at identity, a viewport over the whole surface and a topology
    // that is not points, so each test shows only what it changes itself.
    void SetUp() override {
        GuestSpace::SetUp();
        state.zScale = Z_SCALE_24;
        state.viewport = {0, 0, 640, 480, 0, 1};
        for (uint32_t t : {2u, 3u, 256u}) {
            state.transforms[t] = Identity();
        }
        shaders.notPretransformed = true;
        key.topology = 2;
    }
    // Fills a block from the members as they are now, for a 640 x 480 surface. Without a bound
    // target the host-to-guest ratio counts as 1.
    DrawConstants Fill(const TargetRecord* bound = nullptr) {
        DrawConstants dc;
        FillDrawConstants(state, shaders, key, bindings, 640, 480, bound, dc);
        return dc;
    }

    DeviceState state;
    DrawShaders shaders;
    PipelineKey key{};
    StageBindings bindings;
};

TEST_F(DrawConstantsTest, ViewportFoldsIntoTheMatrix) {
    // A projection with a w column, so that the offsets show.
    Matrix p = Identity();
    p[2 * 4 + 3] = 1; // w = z
    p[3 * 4 + 3] = 0;
    p[0] = 2;
    state.transforms[3] = p;

    struct Case {
        Viewport viewport;
        // Expected scale and offset. The right half has its centre at 480 of 640, so ox = 2 * 480
        // / 640 - 1 = 0.5. The lower half has its centre at 360 of 480 and y points up, so oy = 1
        // - 2 * 360 / 480 = -0.5.
        float sx, sy, ox, oy;
    };
    const Case cases[] = {
        {{0, 0, 640, 480, 0, 1}, 1, 1, 0, 0},         // the whole surface changes nothing
        {{320, 0, 320, 480, 0, 1}, 0.5f, 1, 0.5f, 0}, // right half
        {{0, 240, 640, 240, 0.25f, 0.75f}, 1, 0.5f, 0, -0.5f},
    };
    for (const Case& c : cases) {
        state.viewport = c.viewport;
        const DrawConstants dc = Fill();
        const float dz = c.viewport.maxZ - c.viewport.minZ;
        // Columns of p: x = (2, 0, 0, 0), y = (0, 1, 0, 0), z = (0, 0, 1, 0), w = (0, 0, 1, 0).
        ExpectFloat4(dc.wvp[0], {2 * c.sx, 0, c.ox, 0}, "x column");
        ExpectFloat4(dc.wvp[1], {0, c.sy, c.oy, 0}, "y column");
        // The minimum depth is multiplied by w, which equals z here, so it adds to the same entry:
        // 0.5 + 0.25 = 0.75 in the last case.
        ExpectFloat4(dc.wvp[2], {0, 0, dz + c.viewport.minZ, 0}, "z column");
        ExpectFloat4(dc.wvp[3], {0, 0, 1, 0}, "w column");
        ExpectFloat4(dc.surf, {640, 480, 1 / Z_SCALE_24, 0}, "surf");
    }
}

TEST_F(DrawConstantsTest, AlphaFogAndColours) {
    // The compare function is 0x200 plus an index from 0 to 7, and misc[1] receives the index,
    // here 4. It is 7, which passes everything, while the test is off.
    state.Method(0x33C) = 0x204;
    state.Method(0x340) = 0x1280;    // only the low byte counts
    EXPECT_EQ(Fill().misc[1], 7.0f); // the test is off
    EXPECT_EQ(Fill().misc[0], 128.0f);
    state.Method(0x300) = 1;
    EXPECT_EQ(Fill().misc[1], 4.0f);
    state.Method(0x33C) = 0x305; // no compare function: always
    EXPECT_EQ(Fill().misc[1], 7.0f);
    state.renderStates[156] = 0x203;
    state.renderStates[103] = 1;
    EXPECT_EQ(Fill().misc[2], 3.0f);
    EXPECT_EQ(Fill().misc[3], 1.0f);

    EXPECT_TRUE(AllZero(Fill().fogp)); // fog off
    state.renderStates[92] = 1;
    state.renderStates[94] = Bits(10);
    state.renderStates[95] = Bits(100);
    state.renderStates[96] = Bits(0.5f);
    ExpectFloat4(Fill().fogp, {10, 100, 0.5f, 0}, "fixed-function fog");
    state.renderStates[93] = 3;
    ExpectFloat4(Fill().fogp, {10, 100, 0.5f, 3}, "table fog");
    shaders.programmable = true;
    ExpectFloat4(Fill().fogp, {10, 100, 0.5f, 3}, "program with table fog");
    // The constants now describe linear fog from 1 to 0. The linear formula (end - d) / (end -
    // start) then gives d itself, so the program's own fog value comes through unchanged.
    state.renderStates[93] = 0;
    ExpectFloat4(Fill().fogp, {1, 0, 0, 3}, "program fog");

    state.renderStates[138] = 0x80FF4000;
    state.renderStates[148] = 0xFF0000FF;
    // Factors are interleaved by stage in pc: stage * 2 for factor 0 and stage * 2 + 1 for factor
    // 1. Stage 3 lands in 6 and stage 7 in 15, with the two final factors after them in 16 and 17.
    state.Method(0xA60 + 4 * 3) = 0x00FFFFFF;
    state.Method(0xA80 + 4 * 7) = 0xFF000000;
    state.Method(0x1E24) = 0x40808080;
    const DrawConstants dc = Fill();
    // The words are A8R8G8B8 but the constants are red, green, blue, alpha: 0x80FF4000 gives 255,
    // 64, 0 and 128 over 255.
    ExpectFloat4(dc.fogcolor, {1, 64 / 255.0f, 0, 128 / 255.0f}, "fog colour");
    ExpectFloat4(dc.tfactor, {0, 0, 1, 1}, "texture factor");
    ExpectFloat4(dc.pc[6], {1, 1, 1, 0}, "stage 3 factor 0");
    ExpectFloat4(dc.pc[15], {0, 0, 0, 1}, "stage 7 factor 1");
    ExpectFloat4(dc.pc[17], {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 64 / 255.0f}, "final 1");
    EXPECT_TRUE(AllZero(dc.pc[16]));
}

TEST_F(DrawConstantsTest, PointsOnlyForPointDraws) {
    state.renderStates[116] = Bits(8);
    state.renderStates[117] = Bits(-1);
    // The minimum size is negative and must come out as 0; the maximum of 100 set below must come
    // out as 64.
    state.renderStates[118] = 1;
    state.renderStates[119] = 1;
    state.renderStates[120] = Bits(1);
    state.renderStates[121] = Bits(2);
    state.renderStates[122] = Bits(3);
    state.renderStates[123] = Bits(100);
    TargetRecord target;
    target.guestWidth = 640;
    // Twice the guest width, so a point draw gets a size ratio of 2 in surf[3].
    target.hostWidth = 1280;
    DrawConstants dc = Fill(&target);
    EXPECT_TRUE(AllZero(dc.pts));
    EXPECT_TRUE(AllZero(dc.ptscale));
    EXPECT_EQ(dc.surf[3], 0.0f);

    key.topology = 0;
    dc = Fill(&target);
    ExpectFloat4(dc.pts, {8, 0, 64, 1}, "pts");
    ExpectFloat4(dc.ptscale, {1, 2, 3, 1}, "ptscale");
    EXPECT_EQ(dc.surf[3], 2.0f);
    state.renderStates[123] = Bits(16);
    EXPECT_EQ(Fill(&target).pts[2], 16.0f);
    // A maximum of zero means no limit of its own, so the cap of 64 applies.
    state.renderStates[123] = 0;
    EXPECT_EQ(Fill(&target).pts[2], 64.0f);
    EXPECT_EQ(Fill().surf[3], 1.0f); // no target
}

TEST_F(DrawConstantsTest, StagesTextureSizesSpreadsShiftsAndBumpMatrices) {
    const uint32_t data = Contiguous(4096);
    // The size arguments are powers of two: 2^5 = 32 wide and 2^4 = 16 high.
    state.textures[1] = Header(data, FormatWord(0x06, 5, 4)); // 32x16
    bindings.usesTarget[1] = 1;
    bindings.ratio[1] = 2.0f;
    bindings.usesTarget[2] = 1; // no header: no size, no spread
    bindings.ratio[2] = 2.0f;
    for (uint32_t i = 0; i < 6; ++i) {
        // Words 22 to 27 of stage 3, at 32 words a stage, receive 1 to 6. The first four form the
        // matrix, whose last two entries change places in the constants, and 5 and 6 go to
        // bumplum.
        state.textureStageStates[3 * 32 + 22 + i] = Bits(static_cast<float>(i + 1));
    }
    TargetRecord target;
    target.guestWidth = 640;
    target.hostWidth = 1280;
    DrawConstants dc = Fill(&target);
    EXPECT_TRUE(AllZero(dc.texsize[0]));
    ExpectFloat4(dc.texsize[1], {32, 16, 0, 0}, "texsize");
    ExpectFloat4(dc.spread[1], {3.0f / (3 * 32), 3.0f / (3 * 16), 3, 0}, "spread");
    EXPECT_TRUE(AllZero(dc.spread[2]));
    // One entry per stage, set where the stage samples a target: -0.5 times the bound target's
    // ratio of 2. Without a bound target the same stage gets -0.5.
    ExpectFloat4(dc.rtshift, {0, -1, -1, 0}, "rtshift");
    ExpectFloat4(dc.bumpmat[3], {1, 2, 4, 3}, "bumpmat");
    ExpectFloat4(dc.bumplum[3], {5, 6, 0, 0}, "bumplum");
    EXPECT_EQ(Fill().rtshift[1], -0.5f);

    // A program that never reads the viewport offset is not shifted; one that does is.
    auto program = std::make_shared<VertexShader>();
    program->program = {0, 0, 0, 0};
    state.vertexShader = program;
    state.vertexShaderHandle = 1;
    shaders.programmable = true;
    EXPECT_EQ(Fill(&target).rtshift[1], 0.0f);
    program->program = {0, 59u << 13, 3u << 26, 0}; // reads c[59]
    EXPECT_EQ(Fill(&target).rtshift[1], -1.0f);
}

TEST_F(DrawConstantsTest, LightsMaterialAndNormalMatrix) {
    Matrix view = Identity();
    view[12] = 10; // translation row
    view[0] = 2;
    state.transforms[2] = view;
    state.lights[2].type = 1;
    state.lights[2].diffuse = {1, 0.5f, 0.25f, 1};
    state.lights[2].position = {1, 2, 3};
    state.lights[2].direction = {1, 0, 0};
    state.lights[2].range = 50;
    state.lights[2].falloff = 2;
    state.lights[2].attenuation1 = 0.5f;
    state.lights[2].theta = 1;
    state.lights[2].phi = 2;
    state.lights[5].diffuse = {1, 1, 1, 1}; // not enabled
    // Two bits per light hold its type, so light 2 of type 1 is 1 << (2 * 2). Light 5 has a colour
    // but no bits here, and its entries stay zero.
    shaders.fixedFunctionKey.lightKinds = 1u << 4;
    state.material.diffuse = {0.5f, 0.5f, 0.5f, 1};
    state.material.power = 12;
    state.renderStates[115] = 0xFF202020;

    DrawConstants dc = Fill();
    // Eight lights of seven entries each: light 2 owns 14 to 20.
    for (uint32_t e = 0; e < 56; ++e) {
        if (e < 14 || e > 20) {
            EXPECT_TRUE(AllZero(dc.lt[e])) << e;
        }
    }
    ExpectFloat4(dc.lt[14], {1, 0.5f, 0.25f, 1}, "diffuse");
    // The position goes through the view matrix with its translation, x = 1 * 2 + 10 = 12. The
    // direction below is scaled to 2 but not moved by the 10.
    ExpectFloat4(dc.lt[17], {12, 2, 3, 50}, "position in view space");
    ExpectFloat4(dc.lt[18], {2, 0, 0, 2}, "direction in view space");
    ExpectFloat4(dc.lt[19], {0, 0.5f, 0, 0}, "attenuation");
    // The cone angles are halved before the cosine is taken: 1 becomes cos(0.5) and 2 becomes
    // cos(1).
    ExpectFloat4(dc.lt[20], {std::cos(0.5f), std::cos(1.0f), 0, 0}, "cones");
    ExpectFloat4(dc.mat[0], {0.5f, 0.5f, 0.5f, 1}, "material");
    ExpectFloat4(dc.mat[4], {12, 0, 0, 0}, "power");
    ExpectFloat4(dc.amb, {32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 1}, "ambient");
    // The inverse transpose of diag(2, 1, 1).
    ExpectFloat4(dc.wvn[0], {0.5f, 0, 0, 0}, "wvn x");
    ExpectFloat4(dc.wvn[1], {0, 1, 0, 0}, "wvn y");
    ExpectFloat4(dc.wvn[3], {0, 0, 0, 0}, "wvn w");
    ExpectFloat4(dc.wv[0], {2, 0, 0, 10}, "wv x column");

    Matrix world = Identity();
    // The matrix now has a determinant of zero and no inverse, so the normal matrix must come out
    // as zeros instead of infinities.
    world[4] = world[5] = world[6] = 0; // a zero row
    state.transforms[256] = world;
    dc = Fill();
    for (const Float4& column : dc.wvn) {
        EXPECT_TRUE(AllZero(column));
    }

    // Pretransformed and programmable draws carry no transform, material or lights.
    shaders.notPretransformed = false;
    dc = Fill();
    EXPECT_TRUE(AllZero(dc.wvp[0]) && AllZero(dc.mat[0]) && AllZero(dc.lt[14]));
}

} // namespace
} // namespace gpu::testing
