/*
 * Fills the constant block that BindDrawConstants uploads for one draw, translating the guest's
 * render states, register values, textures and transforms into floats for the shaders.
 * FillDrawConstants clears the block, then writes fog, alpha test, point, combiner and per-stage
 * values. FillFixedFunction adds matrices, material and lights only for fixed-function draws whose
 * vertices are not already transformed. Matrices are worked out for row vectors and stored by
 * columns. Whatever a draw does not use stays zero.
 */
#include "runtime/gpu/renderer/draw_constants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/draw_shaders.h"
#include "runtime/gpu/renderer/pipeline_key.h"
#include "runtime/gpu/renderer/records.h"
#include "runtime/gpu/renderer/stage_bindings.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/shaders/program_scan.h"
#include "runtime/gpu/texture_header.h"

namespace gpu {

namespace {

constexpr uint32_t RS_FOG_ENABLE = 92;
constexpr uint32_t RS_FOG_TABLE_MODE = 93;
constexpr uint32_t RS_FOG_START = 94;
constexpr uint32_t RS_FOG_END = 95;
constexpr uint32_t RS_FOG_DENSITY = 96;
constexpr uint32_t RS_SPECULAR_ENABLE = 103;
constexpr uint32_t RS_AMBIENT = 115;
constexpr uint32_t RS_POINT_SIZE = 116;
constexpr uint32_t RS_POINT_SIZE_MIN = 117;
constexpr uint32_t RS_POINT_SPRITE_ENABLE = 118;
constexpr uint32_t RS_POINT_SCALE_ENABLE = 119;
// The first of three neighbouring states: the code also reads this index plus 1 and plus 2.
constexpr uint32_t RS_POINT_SCALE_A = 120;
constexpr uint32_t RS_POINT_SIZE_MAX = 123;
constexpr uint32_t RS_FOG_COLOUR = 138;
constexpr uint32_t RS_TEXTURE_FACTOR = 148;
constexpr uint32_t RS_SHADOW_FUNC = 156;
constexpr uint32_t TSS_BUMP_ENV_MAT00 = 22;
constexpr uint32_t M_ALPHA_TEST_ENABLE = 0x300;
constexpr uint32_t M_ALPHA_FUNC = 0x33C;
constexpr uint32_t M_ALPHA_REF = 0x340;
// Each of the two factor sets has eight registers, 4 bytes apart, so stage 3 of this set is at
// 0xA6C.
constexpr uint32_t M_COMBINER_FACTOR0 = 0xA60;
constexpr uint32_t M_COMBINER_FACTOR1 = 0xA80;
constexpr uint32_t M_FINAL_CONSTANT0 = 0x1E20;
constexpr uint32_t M_FINAL_CONSTANT1 = 0x1E24;
constexpr uint32_t T_VIEW = 2;
constexpr uint32_t T_PROJECTION = 3;
constexpr uint32_t T_TEXTURE0 = 16;
constexpr uint32_t T_WORLD0 = 256;
constexpr float MAX_POINT_SIZE = 64.0f;
// A compare function outside the console's eight counts as always.
constexpr float FUNCTION_ALWAYS = 7.0f;

// Some render states hold the bits of a float in an integer: 0x3F800000 is 1.0. A plain conversion
// would give a huge number instead.
float AsFloat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

Float4 Colour(uint32_t argb) {
    return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
            static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

// Accepts 0x200 to 0x207 and gives 0 to 7, so 0x203 becomes 3. A register still at 0 gives 7.
float CompareFunction(uint32_t value) {
    return (value & ~7u) == 0x200 ? static_cast<float>(value - 0x200) : FUNCTION_ALWAYS;
}

// With row vectors the left matrix acts first, so Multiply(world, view) applies world and then
// view.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a[r * 4 + k] * b[k * 4 + c];
            }
            m[r * 4 + c] = sum;
        }
    }
    return m;
}

// Stores one column per entry, so each component of vector times matrix is a single dot product
// with one entry.
void StoreColumns(const Matrix& m, std::array<Float4, 4>& out) {
    for (int c = 0; c < 4; ++c) {
        out[c] = {m[c], m[4 + c], m[8 + c], m[12 + c]};
    }
}

// The inverse of the upper 3x3 transposed, which is its cofactors over the determinant.
Matrix NormalMatrix(const Matrix& m) {
    const auto at = [&](int r, int c) { return m[r * 4 + c]; };
    Matrix cof{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Taking the next two rows and columns in a circle gives each cofactor its right sign
            // without a separate minus. For a uniform scale of 2 a diagonal cofactor is 4 and the
            // determinant 8, giving 0.5.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r * 4 + c] = at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1);
        }
    }
    const float det = at(0, 0) * cof[0] + at(0, 1) * cof[1] + at(0, 2) * cof[2];
    // A matrix that flattens space has no inverse. Returning all zeros avoids dividing by zero.
    if (det == 0.0f) {
        return {};
    }
    for (float& v : cof) {
        v /= det;
    }
    return cof;
}

// Row vector (v, w) times m.
Float4 Transform(const std::array<float, 3>& v, float w, const Matrix& m) {
    // Pass w as 1 for a position and 0 for a direction, which leaves the translation out. The
    // fourth component stays 0, and the light code puts its own value there.
    Float4 out{};
    for (int c = 0; c < 3; ++c) {
        out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + w * m[12 + c];
    }
    return out;
}

// Host pixels per guest pixel of the target drawn.
float TargetScale(const TargetRecord* bound) {
    // Measured on the width alone: 1280 host over 640 guest pixels gives 2. No record, or a guest
    // width of 0, gives 1.
    return bound && bound->guestWidth
               ? static_cast<float>(bound->hostWidth) / static_cast<float>(bound->guestWidth)
               : 1.0f;
}

// Expects dc to be cleared already, and w and h, the guest surface's size, to be above zero
// because they are divisors.
void FillFixedFunction(const DeviceState& state, const DrawShaders& shaders, uint32_t w, uint32_t h,
                       DrawConstants& dc) {
    const Matrix& view = state.transforms[T_VIEW];
    const Matrix wv = Multiply(state.transforms[T_WORLD0], view);
    Matrix wvp = Multiply(wv, state.transforms[T_PROJECTION]);
    // The host viewport is the whole target, so the guest viewport goes into the matrix.
    const Viewport& vp = state.viewport;
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    const float sx = static_cast<float>(vp.width) / W;
    const float sy = static_cast<float>(vp.height) / H;
    // For a surface 640 wide and a viewport at x 320 with width 320, sx is 0.5 and ox is 0.5, so
    // -1..1 lands on 0..1, the right half. oy has the opposite sense because guest y grows
    // downwards.
    const float ox = (2.0f * static_cast<float>(vp.x) + static_cast<float>(vp.width)) / W - 1.0f;
    const float oy = 1.0f - (2.0f * static_cast<float>(vp.y) + static_cast<float>(vp.height)) / H;
    for (int r = 0; r < 4; ++r) {
        float* row = &wvp[r * 4];
        // The offsets are multiplied by the w column because the division by w comes later. That
        // column is not changed, so the three lines can run in any order.
        row[0] = sx * row[0] + ox * row[3];
        row[1] = sy * row[1] + oy * row[3];
        row[2] = (vp.maxZ - vp.minZ) * row[2] + vp.minZ * row[3];
    }
    StoreColumns(wvp, dc.wvp);
    StoreColumns(wv, dc.wv);
    StoreColumns(NormalMatrix(wv), dc.wvn);
    for (uint32_t t = 0; t < 4; ++t) {
        std::array<Float4, 4> columns;
        StoreColumns(state.transforms[T_TEXTURE0 + t], columns);
        std::copy(columns.begin(), columns.end(), dc.tm.begin() + t * 4);
    }
    const Material& m = state.material;
    dc.mat = {m.diffuse, m.ambient, m.specular, m.emissive, Float4{m.power, 0, 0, 0}};
    dc.amb = Colour(state.renderStates[RS_AMBIENT]);
    for (uint32_t i = 0; i < 8; ++i) {
        // Each light has two bits in lightKinds, and 0 means unused. A value of 9 makes light 0
        // kind 1, light 1 kind 2 and the rest unused, whose entries stay zero.
        if (((shaders.fixedFunctionKey.lightKinds >> (2 * i)) & 3) == 0) {
            continue;
        }
        const Light& l = state.lights[i];
        // Seven entries per light, so light 2 takes 14 to 20.
        Float4* e = &dc.lt[7 * i];
        e[0] = l.diffuse;
        e[1] = l.specular;
        e[2] = l.ambient;
        // Positions and directions are moved into view space, and the free fourth component then
        // takes the range or the falloff. Setting that component first would lose it to the
        // Transform result.
        e[3] = Transform(l.position, 1.0f, view);
        e[3][3] = l.range;
        e[4] = Transform(l.direction, 0.0f, view);
        e[4][3] = l.falloff;
        e[5] = {l.attenuation0, l.attenuation1, l.attenuation2, 0};
        // theta and phi are full cone angles, so the cosines are taken of half of each.
        e[6] = {std::cos(l.theta / 2), std::cos(l.phi / 2), 0, 0};
    }
}

} // namespace

void FillDrawConstants(const DeviceState& state, const DrawShaders& shaders, const PipelineKey& key,
                       const StageBindings& bindings, uint32_t surface_width,
                       uint32_t surface_height, const TargetRecord* bound, DrawConstants& dc) {
    // Besides giving unused fields a known zero, this clears any padding, since the whole block is
    // later copied to the GPU as bytes.
    std::memset(&dc, 0, sizeof dc);
    const auto& rs = state.renderStates;
    const bool points = key.topology == 0;
    dc.surf = {static_cast<float>(surface_width), static_cast<float>(surface_height),
               1.0f / state.zScale, points ? TargetScale(bound) : 0.0f};
    dc.fogcolor = Colour(rs[RS_FOG_COLOUR]);
    // A disabled alpha test is passed on as the always function, so the shader needs no separate
    // switch for it.
    dc.misc = {static_cast<float>(state.Method(M_ALPHA_REF) & 0xFF),
               state.Method(M_ALPHA_TEST_ENABLE) ? CompareFunction(state.Method(M_ALPHA_FUNC))
                                                 : FUNCTION_ALWAYS,
               CompareFunction(rs[RS_SHADOW_FUNC]), rs[RS_SPECULAR_ENABLE] ? 1.0f : 0.0f};
    if (points) {
        const float most = AsFloat(rs[RS_POINT_SIZE_MAX]);
        dc.pts = {AsFloat(rs[RS_POINT_SIZE]), std::max(0.0f, AsFloat(rs[RS_POINT_SIZE_MIN])),
                  most > 0 ? std::min(most, MAX_POINT_SIZE) : MAX_POINT_SIZE,
                  rs[RS_POINT_SPRITE_ENABLE] ? 1.0f : 0.0f};
        dc.ptscale = {AsFloat(rs[RS_POINT_SCALE_A]), AsFloat(rs[RS_POINT_SCALE_A + 1]),
                      AsFloat(rs[RS_POINT_SCALE_A + 2]), rs[RS_POINT_SCALE_ENABLE] ? 1.0f : 0.0f};
    }
    if (rs[RS_FOG_ENABLE]) {
        dc.fogp =
            shaders.programmable && rs[RS_FOG_TABLE_MODE] == 0
                ? Float4{1, 0, 0, 3}
                : Float4{AsFloat(rs[RS_FOG_START]), AsFloat(rs[RS_FOG_END]),
                         AsFloat(rs[RS_FOG_DENSITY]), static_cast<float>(rs[RS_FOG_TABLE_MODE])};
    }
    for (uint32_t s = 0; s < 8; ++s) {
        // The two factors of a stage lie side by side, so stage 3 uses pc[6] and pc[7]. The final
        // two constants follow at 16 and 17.
        dc.pc[2 * s] = Colour(state.Method(M_COMBINER_FACTOR0 + 4 * s));
        dc.pc[2 * s + 1] = Colour(state.Method(M_COMBINER_FACTOR1 + 4 * s));
    }
    dc.pc[16] = Colour(state.Method(M_FINAL_CONSTANT0));
    dc.pc[17] = Colour(state.Method(M_FINAL_CONSTANT1));
    dc.tfactor = Colour(rs[RS_TEXTURE_FACTOR]);

    const VertexShader* program = shaders.programmable ? state.vertexShader.get() : nullptr;
    for (uint32_t s = 0; s < 4; ++s) {
        TextureDesc desc;
        // A stage with no texture, or with a header that cannot be decoded, keeps a size of zero.
        const bool decoded = state.textures[s] != 0 && DecodeTextureHeader(state.textures[s], desc);
        if (decoded) {
            dc.texsize[s] = {static_cast<float>(desc.width), static_cast<float>(desc.height), 0, 0};
        }
        if (bindings.usesTarget[s]) {
            const float r = bindings.ratio[s];
            if (decoded && r > 0) {
                // n samples spaced this way span three texels at the target's scale, whatever n
                // is. With a ratio of 2, a scale of 2 and a width of 640, n is 3 and the step is 3
                // / (2 * 3 * 640), or 1/1280. A ratio above zero makes n at least 1, so it can be
                // divided by.
                const float n = std::ceil(r * 3.0f * 0.5f);
                const float scale = bindings.scale[s];
                dc.spread[s] = {3.0f / (scale * n * static_cast<float>(desc.width)),
                                3.0f / (scale * n * static_cast<float>(desc.height)), n, 0};
            }
            // A program that places vertices itself, without the offset constant, is not
            // shifted.
            dc.rtshift[s] = program && !ProgramReadsConstant59(program->program)
                                ? 0.0f
                                : -0.5f * TargetScale(bound);
        }
        const auto tss = [&](uint32_t i) { return AsFloat(state.StageState(s, i)); };
        // The last two are read in swapped order, so the states go in as 22, 23, 25, 24.
        dc.bumpmat[s] = {tss(TSS_BUMP_ENV_MAT00), tss(TSS_BUMP_ENV_MAT00 + 1),
                         tss(TSS_BUMP_ENV_MAT00 + 3), tss(TSS_BUMP_ENV_MAT00 + 2)};
        dc.bumplum[s] = {tss(TSS_BUMP_ENV_MAT00 + 4), tss(TSS_BUMP_ENV_MAT00 + 5), 0, 0};
    }
    // Draws with a vertex program or with pretransformed vertices skip this, and their matrices,
    // material and lights stay zero.
    if (!shaders.programmable && shaders.notPretransformed) {
        FillFixedFunction(state, shaders, surface_width, surface_height, dc);
    }
}

} // namespace gpu
