/*
 * Turns one fixed-function texture stage into a line of HLSL that updates cur or tmp.
 * EmitStageCombination formats three arguments for colour and three for alpha, has
 * EmitTextureStage combine them by operation code, and wraps both results in one statement. Stages
 * are chained through cur and tmp, so their lines have to appear in stage order, after the
 * variables they read are declared.
 */
#include "runtime/gpu/shaders/texture_stages.h"

#include "runtime/gpu/shaders/format_string.h"

namespace gpu {
namespace {

// ".rgb" that ends every colour argument becomes ".a".
std::string AlphaOf(const std::string& text) {
    if (text.size() < 4) {
        return text + ".a";
    }
    return text.substr(0, text.size() - 4) + ".a";
}

} // namespace

std::string FormatStageArgument(uint32_t selector, uint32_t stage, bool alpha) {
    std::string text;
    switch (selector & 15) {
    case 0:
        text = "v0";
        break;
    case 2:
        text = FormatString("t%u", stage);
        break;
    case 3:
        text = "tfactor";
        break;
    case 4:
        text = "v1";
        break;
    case 5:
        text = "tmp";
        break;
    default:
        text = "cur";
        break;
    }
    // 0x20 spreads alpha over the components and 0x10 inverts: selector 0x32 at stage 1 gives ((1
    // - (t1).aaaa)).rgb for colour.
    if (selector & 0x20) {
        text = "(" + text + ").aaaa";
    }
    if (selector & 0x10) {
        text = "(1 - " + text + ")";
    }
    return "(" + text + ")" + (alpha ? ".a" : ".rgb");
}

std::string EmitTextureStage(uint32_t op, const std::string& a1, const std::string& a2,
                             const std::string& a0, uint32_t stage, bool alpha) {
    // Results may lack outer parentheses and can leave the range 0 to 1, so the caller puts them
    // inside saturate. A code without a case passes cur through.
    switch (op) {
    case 2:
        return a1;
    case 3:
        return a2;
    case 4:
        return a1 + " * " + a2;
    case 5:
        return a1 + " * " + a2 + " * 2";
    case 6:
        return a1 + " * " + a2 + " * 4";
    case 7:
        return a1 + " + " + a2;
    case 8:
        return a1 + " + " + a2 + " - 0.5";
    case 9:
        return "(" + a1 + " + " + a2 + " - 0.5) * 2";
    case 10:
        return a1 + " - " + a2;
    case 11:
        return a1 + " + " + a2 + " * (1 - " + a1 + ")";
    case 12:
        // lerp returns its second argument at weight 1, so a2 goes first to let full alpha select
        // a1.
        return "lerp(" + a2 + ", " + a1 + ", v0.a)";
    case 13:
        return "lerp(" + a2 + ", " + a1 + ", cur.a)";
    case 14:
        return FormatString("lerp(%s, %s, t%u.a)", a2.c_str(), a1.c_str(), stage);
    case 15:
        return "lerp(" + a2 + ", " + a1 + ", tfactor.a)";
    case 16:
        return FormatString("%s + %s * (1 - t%u.a)", a1.c_str(), a2.c_str(), stage);
    case 18:
        return alpha ? a1 : a1 + " + " + a2 + " * " + AlphaOf(a1);
    case 19:
        return alpha ? a1 : a1 + " * " + a2 + " + " + AlphaOf(a1);
    case 20:
        return alpha ? a1 : a1 + " + " + a2 + " * (1 - " + AlphaOf(a1) + ")";
    case 21:
        return alpha ? a1 : "(1 - " + a1 + ") * " + a2 + " + " + AlphaOf(a1);
    case 22:
        if (alpha) {
            return "saturate(dot((float3(" + a1 + ",0,0) - 0.5) * 2, (float3(" + a2 +
                   ",0,0) - 0.5) * 2))";
        }
        // Each channel is expanded from 0 to 1 into -1 to 1 before the dot product, so 0.75 counts
        // as 0.5; the scalar result fills all three colour channels.
        return FormatString("saturate(dot((%s - 0.5) * 2, (%s - 0.5) * 2))", a1.c_str(),
                            a2.c_str());
    case 23:
        return a0 + " + " + a1 + " * " + a2;
    case 24:
        return "lerp(" + a2 + ", " + a1 + ", " + a0 + ")";
    default:
        return alpha ? "cur.a" : "cur.rgb";
    }
}

std::string EmitStageCombination(const StageOps& ops, uint32_t stage) {
    const std::string colour =
        EmitTextureStage(ops.colorOp, FormatStageArgument(ops.colorArg1, stage, false),
                         FormatStageArgument(ops.colorArg2, stage, false),
                         FormatStageArgument(ops.colorArg0, stage, false), stage, false);
    const std::string alpha1 = FormatStageArgument(ops.alphaArg1, stage, true);
    const std::string alpha2 = FormatStageArgument(ops.alphaArg2, stage, true);
    const std::string alpha0 = FormatStageArgument(ops.alphaArg0, stage, true);
    // Alpha operations 0 and 1 keep cur's alpha even when the result goes to tmp.
    const std::string alpha =
        ops.alphaOp < 2 ? std::string("cur.a")
                        : EmitTextureStage(ops.alphaOp, alpha1, alpha2, alpha0, stage, true);
    const char* target = ops.resultArg == 5 ? "tmp" : "cur";
    // Both halves are computed before the target is written, so the alpha expression still sees
    // the old cur. The braces let each stage reuse the names c3 and c1.
    return FormatString("{ float3 c3 = saturate(%s); float c1 = saturate(%s); %s = float4(c3, "
                        "c1); }\n",
                        colour.c_str(), alpha.c_str(), target);
}

} // namespace gpu
