/*
 * Checks the HLSL text for fixed-function texture stages, built in three layers.
 * FormatStageArgument turns a selector into an operand, EmitTextureStage joins operands into the
 * expression of one operation, and EmitStageCombination wraps colour and alpha into a statement.
 * That statement works out c3 and c1 before it assigns the result, so both halves see the previous
 * stage's cur.
 */
#include "runtime/gpu/shaders/texture_stages.h"

#include <gtest/gtest.h>

namespace {

using gpu::EmitStageCombination;
using gpu::EmitTextureStage;
using gpu::FormatStageArgument;
using gpu::StageOps;

// Fields without a parameter stay 0 through the value initialisation, among them the second alpha
// argument.
StageOps Ops(uint32_t color_op, uint32_t arg1, uint32_t arg2, uint32_t alpha_op,
             uint32_t alpha_arg1, uint32_t result) {
    StageOps ops{};
    ops.colorOp = color_op;
    ops.colorArg1 = arg1;
    ops.colorArg2 = arg2;
    ops.alphaOp = alpha_op;
    ops.alphaArg1 = alpha_arg1;
    ops.resultArg = result;
    return ops;
}

TEST(TextureStages, CombinationStatements) {
    EXPECT_EQ(EmitStageCombination(Ops(4, 2, 0, 2, 2, 1), 0),
              "{ float3 c3 = saturate((t0).rgb * (v0).rgb); float c1 = saturate((t0).a); cur = "
              "float4(c3, c1); }\n");
    EXPECT_EQ(EmitStageCombination(Ops(7, 1, 3, 1, 0, 1), 1),
              "{ float3 c3 = saturate((cur).rgb + (tfactor).rgb); float c1 = saturate(cur.a); cur "
              "= float4(c3, c1); }\n");
    // Only result selector 5 writes tmp; the other values tried here, 0 and 6 included, fall back
    // to cur.
    for (uint32_t result : {0u, 1u, 6u}) {
        EXPECT_NE(EmitStageCombination(Ops(2, 0, 0, 0, 0, result), 0).find(" cur = "),
                  std::string::npos);
    }
    EXPECT_NE(EmitStageCombination(Ops(2, 0, 0, 0, 0, 5), 0).find(" tmp = float4(c3, c1); }"),
              std::string::npos);
    // Operations that do nothing and numbers outside the table keep the current colour and ignore
    // their arguments. The statement is still emitted and clamps cur to 0..1.
    for (uint32_t op : {0u, 1u, 17u, 25u, 99u}) {
        EXPECT_EQ(EmitStageCombination(Ops(op, 2, 2, 0, 0, 1), 0),
                  "{ float3 c3 = saturate(cur.rgb); float c1 = saturate(cur.a); cur = float4(c3, "
                  "c1); }\n")
            << op;
    }
}

TEST(TextureStages, ArgumentTexts) {
    struct Case {
        uint32_t selector, stage;
        bool alpha;
        const char* text;
    };
    // The low four bits pick the source, 0x10 complements it and 0x20 spreads its alpha. 0x32 on
    // stage 3 is therefore t3 with its alpha spread first and then subtracted from 1. Sources 6
    // and 15 fall back to cur, and the higher bits in 0x45 and 0x104 have no effect.
    const Case cases[] = {
        {0x02, 1, false, "(t1).rgb"},           {0x13, 0, false, "((1 - tfactor)).rgb"},
        {0x30, 0, true, "((1 - (v0).aaaa)).a"}, {0x32, 3, true, "((1 - (t3).aaaa)).a"},
        {0x45, 0, false, "(tmp).rgb"},          {0x104, 0, false, "(v1).rgb"},
        {0x06, 0, false, "(cur).rgb"},          {0x0F, 2, true, "(cur).a"},
        {0x21, 0, false, "((cur).aaaa).rgb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatStageArgument(c.selector, c.stage, c.alpha), c.text) << c.selector;
    }
}

TEST(TextureStages, OperationExpressions) {
    // Argument 1 is a complement so that the table shows the modifier surviving where an operation
    // swaps .rgb for .a, as 18 to 21 do.
    const std::string a1 = "((1 - t0)).rgb", a2 = "(v0).rgb", a0 = "(tmp).rgb";
    struct Case {
        uint32_t op;
        const char* colour;
    };
    // The blends are lerp(argument 2, argument 1, factor), so a factor of 1 gives argument 1.
    // Operation 14 takes the factor from t2 because the stage passed is 2, and only 23 and 24 use
    // argument 0. Most results are unclamped here, since EmitStageCombination adds the saturate.
    const Case cases[] = {
        {2, "((1 - t0)).rgb"},
        {3, "(v0).rgb"},
        {4, "((1 - t0)).rgb * (v0).rgb"},
        {5, "((1 - t0)).rgb * (v0).rgb * 2"},
        {6, "((1 - t0)).rgb * (v0).rgb * 4"},
        {7, "((1 - t0)).rgb + (v0).rgb"},
        {8, "((1 - t0)).rgb + (v0).rgb - 0.5"},
        {9, "(((1 - t0)).rgb + (v0).rgb - 0.5) * 2"},
        {10, "((1 - t0)).rgb - (v0).rgb"},
        {11, "((1 - t0)).rgb + (v0).rgb * (1 - ((1 - t0)).rgb)"},
        {12, "lerp((v0).rgb, ((1 - t0)).rgb, v0.a)"},
        {13, "lerp((v0).rgb, ((1 - t0)).rgb, cur.a)"},
        {14, "lerp((v0).rgb, ((1 - t0)).rgb, t2.a)"},
        {15, "lerp((v0).rgb, ((1 - t0)).rgb, tfactor.a)"},
        {16, "((1 - t0)).rgb + (v0).rgb * (1 - t2.a)"},
        {18, "((1 - t0)).rgb + (v0).rgb * ((1 - t0)).a"},
        {19, "((1 - t0)).rgb * (v0).rgb + ((1 - t0)).a"},
        {20, "((1 - t0)).rgb + (v0).rgb * (1 - ((1 - t0)).a)"},
        {21, "(1 - ((1 - t0)).rgb) * (v0).rgb + ((1 - t0)).a"},
        {22, "saturate(dot((((1 - t0)).rgb - 0.5) * 2, ((v0).rgb - 0.5) * 2))"},
        {23, "(tmp).rgb + ((1 - t0)).rgb * (v0).rgb"},
        {24, "lerp((v0).rgb, ((1 - t0)).rgb, (tmp).rgb)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EmitTextureStage(c.op, a1, a2, a0, 2, false), c.colour) << c.op;
    }
    // The modulate-and-add family passes argument 1 through in alpha.
    for (uint32_t op : {18u, 19u, 20u, 21u}) {
        EXPECT_EQ(EmitTextureStage(op, "(t0).a", "(v0).a", "(cur).a", 0, true), "(t0).a") << op;
    }
    // In alpha the operands are scalars, so each is widened to a float3 to fit the same dot
    // expression.
    EXPECT_EQ(EmitTextureStage(22, "(t0).a", "(v0).a", "(cur).a", 0, true),
              "saturate(dot((float3((t0).a,0,0) - 0.5) * 2, (float3((v0).a,0,0) - 0.5) * 2))");
    // In point-sprite mode the stage number is 3.
    EXPECT_EQ(EmitTextureStage(14, "(t3).rgb", "(cur).rgb", "(cur).rgb", 3, false),
              "lerp((cur).rgb, (t3).rgb, t3.a)");
}

} // namespace
