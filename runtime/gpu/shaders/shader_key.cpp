/*
 * Rewrites stage operations and texture modes into a reduced form for the pixel shader key, and
 * compares keys byte for byte. Settings that differ only in ways these rewrites remove end up
 * equal.
 */
#include "runtime/gpu/shaders/shader_key.h"

#include <cstring>

namespace gpu {

namespace {

constexpr uint32_t OP_SELECT_ARG1 = 2;
constexpr uint32_t OP_SELECT_ARG2 = 3;
constexpr uint32_t ARG_CURRENT = 1;
constexpr uint32_t ARG_TEXTURE = 2;
constexpr uint32_t NO_TEXTURE_MODES = 0x20430; // pass-through, clip plane, dot ZW, dot product

bool NamesTexture(uint32_t arg) {
    return (arg & 0xF) == ARG_TEXTURE;
}

// Operations 14 and 16 count as reading the texture whatever their arguments; argument 0 matters
// for 23 and 24 alone.
bool ReadsTexture(uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t arg0, bool alpha) {
    if (op < 2) {
        return false;
    }
    if (op == 14 || op == 16) {
        return true;
    }
    if (op == OP_SELECT_ARG1) {
        return NamesTexture(arg1);
    }
    if (op == OP_SELECT_ARG2) {
        return NamesTexture(arg2);
    }
    if (alpha && op >= 18 && op <= 21) {
        return NamesTexture(arg1);
    }
    if (NamesTexture(arg1) || NamesTexture(arg2)) {
        return true;
    }
    return (op == 23 || op == 24) && NamesTexture(arg0);
}

} // namespace

bool ShaderKey::Equals(const ShaderKey& a, const ShaderKey& b) {
    return std::memcmp(&a, &b, sizeof(ShaderKey)) == 0;
}

// The colour and alpha halves are judged separately, so one can be replaced while the other stays.
void NormaliseUntexturedStage(StageOps& ops) {
    if (ReadsTexture(ops.colorOp, ops.colorArg1, ops.colorArg2, ops.colorArg0, false)) {
        ops.colorOp = OP_SELECT_ARG1;
        ops.colorArg1 = ARG_CURRENT;
    }
    if (ReadsTexture(ops.alphaOp, ops.alphaArg1, ops.alphaArg2, ops.alphaArg0, true)) {
        ops.alphaOp = OP_SELECT_ARG1;
        ops.alphaArg1 = ARG_CURRENT;
    }
}

uint32_t NormaliseTextureModes(uint32_t modes, const std::array<StageTexture, 4>& textures) {
    uint32_t result = 0;
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t m = (modes >> (5 * s)) & 31;
        const uint32_t k = textures[s].kind;
        uint32_t out = m;
        if (k == 0) {
            // Without a texture, only modes that need none survive; the rest become 0.
            out = (m < 18 && ((NO_TEXTURE_MODES >> m) & 1)) ? m : 0;
        } else if (m >= 1 && m <= 3) {
            if (k == 3) {
                out = 3;
            } else if (k == 2) {
                out = 2;
            } else {
                // Modes 1 to 3 follow the bound kind: word 0x21, with a cube in stage 0 and
                // nothing in stage 1, becomes 3.
                out = textures[s].depthFormat != 0 ? 2 : 1;
            }
        } else if (m == 13 || m == 14) {
            out = k == 3 ? 14 : 13;
        }
        result |= out << (5 * s);
    }
    return result;
}

} // namespace gpu
