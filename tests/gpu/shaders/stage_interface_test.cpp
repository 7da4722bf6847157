/*
 * Compares the HLSL declarations around a vertex shader with their expected text, character for
 * character, so even a change of spacing shows up. EmitVertexInputs takes a mask, where bit n
 * declares register vn, and a packed number with a four-bit kind per register. Registers fed as
 * kind 0 are declared directly in VIn; when others need conversion, main takes a VRaw and fills
 * VIn from it. EmitVertexOutput is checked in pieces rather than as a whole.
 */
#include "runtime/gpu/shaders/stage_interface.h"

#include <gtest/gtest.h>

namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

TEST(StageInterface, EmptyMaskGivesTheVertexIndexOnly) {
    EXPECT_EQ(gpu::EmitVertexInputs(0, 0),
              "struct VIn {\n    uint id : SV_VertexID;\n};\nVOut main(VIn i) {\n");
    // 0x0209 has bits 0, 3 and 9 set, hence v0, v3 and v9 and no vertex index.
    EXPECT_EQ(gpu::EmitVertexInputs(0x0209, 0),
              "struct VIn {\n    float4 v0 : ATTR0;\n    float4 v3 : ATTR3;\n    float4 v9 : "
              "ATTR9;\n};\nVOut main(VIn i) {\n");
}

TEST(StageInterface, ConversionsGoThroughARawStructure) {
    // Register 0 kind 1, 2 kind 4, 3 kind 2, 4 kind 3, 5 kind 5, 9 kind 0, 10 kind 4.
    const uint64_t kinds = 1ull | 4ull << 8 | 2ull << 12 | 3ull << 16 | 5ull << 20 | 4ull << 40;
    // Mask 0x063D feeds registers 0, 2, 3, 4, 5, 9 and 10; the kind of register n sits at bit 4n.
    // Kind 4 unpacks signed fields of 11, 11 and 10 bits: the left shift drops the higher fields
    // and the arithmetic right shift extends the sign. The lowest x, -1024, divided by 1023 falls
    // just below -1, which the max corrects.
    const std::string text = gpu::EmitVertexInputs(0x063D, kinds);
    EXPECT_EQ(text, "struct VRaw {\n"
                    "    float4 v0 : ATTR0;\n"
                    "    uint v2 : ATTR2;\n"
                    "    int4 v3 : ATTR3;\n"
                    "    int4 v4 : ATTR4;\n"
                    "    float4 v5 : ATTR5;\n"
                    "    float4 v9 : ATTR9;\n"
                    "    uint v10 : ATTR10;\n"
                    "};\n"
                    "struct VIn {\n"
                    "    float4 v0;\n    float4 v2;\n    float4 v3;\n    float4 v4;\n"
                    "    float4 v5;\n    float4 v9;\n    float4 v10;\n"
                    "};\n"
                    "float4 UnpackNp3(uint u) {\n"
                    "    int3 v = int3(int(u << 21) >> 21, int(u << 10) >> 21, int(u) >> 22);\n"
                    "    return float4(max(float3(v) / float3(1023, 1023, 511), -1), 1);\n"
                    "}\n"
                    "VOut main(VRaw ri) {\n"
                    "    VIn i;\n"
                    "    i.v0 = float4(ri.v0.xyz, 1);\n"
                    "    i.v2 = UnpackNp3(ri.v2);\n"
                    "    i.v3 = float4(ri.v3);\n"
                    "    i.v4 = float4(float3(ri.v4.xyz), 1);\n"
                    "    i.v5 = float4(ri.v5.xy, 0, ri.v5.z);\n"
                    "    i.v9 = ri.v9;\n"
                    "    i.v10 = UnpackNp3(ri.v10);\n");
    // Registers 2 and 10 both use the helper, but a second definition would not compile.
    EXPECT_EQ(Count(text, "float4 UnpackNp3"), 1u);
    // A kind on a register that is not fed changes nothing.
    EXPECT_EQ(gpu::EmitVertexInputs(0x1, 4ull << 4), gpu::EmitVertexInputs(0x1, 0));
}

TEST(StageInterface, OutputDeclarationsWithTheDefaultHooks) {
    const std::string text = gpu::EmitVertexOutput();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("\nstruct VOut {\n    float4 pos : SV_Position;\n", 0), 0u);
    EXPECT_NE(text.find("\ncbuffer VC : register(b0) { float4 c[192]; };\n"), std::string::npos);
    EXPECT_NE(text.find("    float4x4 wvp;\n    float4 ext;\n    float4 spread[4];\n"),
              std::string::npos);
    EXPECT_NE(text.find("    float psize : TEXCOORD6;  // a point's size in console pixels, for "
                        "the point geometry shader\n"),
              std::string::npos);
    EXPECT_EQ(Count(text, "TEXCOORD5"), 0u);
    EXPECT_TRUE(text.ends_with("    float4 ptscale;\n};\n"));
}

} // namespace
