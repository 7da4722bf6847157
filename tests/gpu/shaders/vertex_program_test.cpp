/*
 * Builds vertex instructions field by field, packs them into words and checks the shader text the
 * translator makes of them. One test compares a complete program, fixed frame included; the others
 * search the text for the lines that must or must not appear, so they hold even when the frame
 * changes. The last test skips the translator and formats single operands. The cases share no
 * state, and each sets only the fields its rule depends on.
 */
#include "runtime/gpu/shaders/vertex_program.h"

#include <gtest/gtest.h>

#include "runtime/gpu/shaders/stage_interface.h"
#include "tests/gpu/shaders/microcode.h"

namespace {

using gpu::FormatVertexOperand;
using gpu::TranslateVertexProgram;
using shadertest::Instruction;

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

TEST(VertexProgram, MoveToPositionIsOneBlockBetweenPrologueAndEpilogue) {
    Instruction move;
    move.mac = 1;
    // An operand is kind, register, negate and swizzle. Kind 1 reads a temporary, 2 an input, 3 a
    // constant. The swizzle holds two bits per component, x in the highest pair: 0x1B is 00 01 10
    // 11, which reads xyzw.
    move.a = {2, 0, false, 0x1B};
    // Write masks run the other way from a plain bit count: 8 is x, 4 is y, 2 is z and 1 is w, so
    // 15 writes all four.
    move.outMask = 15;
    move.outRegister = true;
    move.outAddress = 0;
    move.end = true;
    // The second argument has one bit per supplied input, so 1 means that only v0 is present.
    const std::string text = TranslateVertexProgram(move.Words(), 1, 0);
    const std::string expected = gpu::EmitVertexOutput() + gpu::VertexPrelude() +
                                 gpu::EmitVertexInputs(1, 0) + gpu::VertexRegisterPrologue() +
                                 "    {\n"
                                 "        precise float4 mr = ((i.v0).xyzw);\n"
                                 "        oPos.xyzw = mr.xyzw;\n"
                                 "    }\n" +
                                 gpu::ScreenSpaceEpilogue();
    EXPECT_EQ(text, expected);
}

TEST(VertexProgram, TranslationStopsAtTheEndFlagOrTheLastWholeInstruction) {
    Instruction first;
    first.mac = 1;
    first.a = {2, 0, false, 0x1B};
    first.macMask = 15;
    first.temporary = 2;
    Instruction second = first;
    second.temporary = 3;
    second.end = true;
    Instruction third = first;
    // Placed after the flagged instruction, so any trace of R4 would show that translation ran
    // past the end.
    third.temporary = 4;
    std::vector<uint32_t> words = first.Words();
    for (const auto& more : {second.Words(), third.Words()}) {
        words.insert(words.end(), more.begin(), more.end());
    }
    std::string text = TranslateVertexProgram(words, 1, 0);
    EXPECT_NE(text.find("R3.xyzw = mr.xyzw;"), std::string::npos);
    EXPECT_EQ(text.find("R4.xyzw"), std::string::npos);

    // Without any end flag: the two whole instructions, the three trailing words ignored.
    words = first.Words();
    Instruction no_end = second;
    no_end.end = false;
    const auto more = no_end.Words();
    words.insert(words.end(), more.begin(), more.end());
    words.insert(words.end(), {1, 2, 3});
    text = TranslateVertexProgram(words, 1, 0);
    // Each translated MAC operation declares one mr, which makes the declarations a count of
    // instructions.
    EXPECT_EQ(Count(text, "precise float4 mr"), 2u);

    // Neither operation: no text at all.
    Instruction nothing;
    nothing.end = true;
    // Functions in the prelude open their brace after a parameter list, so four spaces and a lone
    // brace mark an instruction's block.
    EXPECT_EQ(Count(TranslateVertexProgram(nothing.Words(), 1, 0), "    {\n"), 0u);
}

TEST(VertexProgram, PairedIluResultOwnsR1) {
    Instruction pair;
    pair.mac = 2; // mul
    pair.ilu = 2; // rcp
    pair.a = {1, 0, false, 0x1B};
    pair.b = {1, 3, false, 0x1B};
    pair.c = {1, 5, false, 0x1B};
    // Both halves aim at R1 here. The MAC's write is dropped whole, including the y, z and w that
    // the ILU mask of 8 leaves alone.
    pair.temporary = 1;
    pair.macMask = 15;
    pair.iluMask = 8;
    pair.end = true;
    const std::string text = TranslateVertexProgram(pair.Words(), 1, 0);
    EXPECT_NE(text.find("        precise float4 mr = mac_mul(((R0).xyzw), ((R3).xyzw));\n"),
              std::string::npos);
    EXPECT_NE(text.find("        precise float4 ir = ilu_rcp(((R5).xxxx).x);\n"),
              std::string::npos);
    EXPECT_EQ(text.find("R1.xyzw = mr.xyzw"), std::string::npos);
    EXPECT_NE(text.find("        R1.x = ir.x;\n"), std::string::npos);
}

TEST(VertexProgram, ScalarIluRepeatsTheXSelectorOfCForBothOperations) {
    Instruction pair;
    pair.mac = 4; // mad
    pair.ilu = 4; // rsq
    pair.a = {1, 0, false, 0x1B};
    pair.b = {1, 1, false, 0x1B};
    // 0x6C is 01 10 11 00, so its first selector is y. With a scalar ILU operation that selector
    // fills all four places, and the MAC's addend becomes yyyy instead of yzwx.
    pair.c = {1, 7, false, 0x6C}; // y z w x
    pair.temporary = 2;
    pair.macMask = 15;
    pair.iluMask = 1;
    pair.end = true;
    const std::string text = TranslateVertexProgram(pair.Words(), 1, 0);
    EXPECT_NE(
        text.find(
            "        precise float4 mr = (mac_mul(((R0).xyzw), ((R1).xyzw)) + ((R7).yyyy));\n"),
        std::string::npos);
    EXPECT_NE(text.find("        precise float4 ir = ilu_rsq(((R7).yyyy).x);\n"),
              std::string::npos);
    // The MAC result goes to R2, the ILU result to R1.
    EXPECT_NE(text.find("        R2.xyzw = mr.xyzw;\n        R1.w = ir.w;\n"), std::string::npos);
}

TEST(VertexProgram, AddressRegisterAndRelativeConstants) {
    Instruction arl;
    arl.mac = 13;
    arl.a = {3, 0, false, 0x00};
    arl.constant = 4;
    arl.macMask = 15;
    arl.temporary = 0;
    arl.outMask = 15;
    arl.outRegister = true;
    Instruction read;
    read.mac = 1;
    read.a = {3, 0, false, 0x1B};
    read.constant = 10;
    read.relative = true;
    read.temporary = 5;
    read.macMask = 15;
    read.end = true;
    std::vector<uint32_t> words = arl.Words();
    const auto more = read.Words();
    words.insert(words.end(), more.begin(), more.end());
    const std::string text = TranslateVertexProgram(words, 1, 0);
    // arl writes a0 and nothing else, not even its output.
    EXPECT_NE(text.find("    {\n        precise float4 mr = ((c[4]).xxxx);\n        a0 = "
                        "mac_arl(mr.x);\n    }\n"),
              std::string::npos);
    // The clamp keeps a relative index within the 192 constants: an a0 of 185 gives 195 and reads
    // c[191], an a0 of -12 gives -2 and reads c[0].
    EXPECT_NE(text.find("precise float4 mr = ((c[clamp(a0 + 10, 0, 191)]).xyzw);"),
              std::string::npos);
}

TEST(VertexProgram, TemporaryTwelveIsThePosition) {
    Instruction move;
    move.mac = 1;
    move.a = {1, 12, false, 0x1B};
    move.temporary = 12;
    move.macMask = 6;
    move.end = true;
    const std::string text = TranslateVertexProgram(move.Words(), 1, 0);
    EXPECT_NE(text.find("        precise float4 mr = ((oPos).xyzw);\n        oPos.yz = mr.yz;\n"),
              std::string::npos);
    // 13 names no register, so the result is computed but no line stores it.
    move.temporary = 13;
    EXPECT_EQ(TranslateVertexProgram(move.Words(), 1, 0).find(" = mr."), std::string::npos);
}

TEST(VertexProgram, FogWritesStartAtX) {
    struct Case {
        uint32_t mask;
        const char* line;
    };
    // Only the number of mask bits counts for fog, not their places. Mask 1 would be w elsewhere
    // but writes x, and 7 and 14 both have three bits and write xyz. The epilogue reads oFog.x
    // alone, so a write to w would be lost.
    for (const Case& c :
         {Case{1, "        oFog.x = mr.x;\n"}, Case{7, "        oFog.xyz = mr.xyz;\n"},
          Case{14, "        oFog.xyz = mr.xyz;\n"}}) {
        Instruction move;
        move.mac = 1;
        move.a = {2, 5, false, 0x1B};
        move.outMask = c.mask;
        move.outRegister = true;
        move.outAddress = 5;
        move.end = true;
        EXPECT_NE(TranslateVertexProgram(move.Words(), 0x20, 0).find(c.line), std::string::npos)
            << c.mask;
    }
}

TEST(VertexProgram, OutputWritesNeedTargetSourceAndName) {
    Instruction base;
    base.ilu = 1;
    base.c = {2, 0, false, 0x1B};
    base.outMask = 15;
    base.outRegister = true;
    base.outAddress = 9;
    base.outFromIlu = true;
    base.end = true;
    EXPECT_NE(TranslateVertexProgram(base.Words(), 1, 0).find("        oT0.xyzw = ir.xyzw;\n"),
              std::string::npos);
    Instruction constant_target = base;
    constant_target.outRegister = false;
    Instruction from_missing_mac = base;
    from_missing_mac.outFromIlu = false;
    Instruction unnamed = base;
    unnamed.outAddress = 13;
    // Each variant breaks one condition of the write: the target is not an output register, the
    // chosen source operation is absent, or the output address has no name.
    for (const Instruction& dropped : {constant_target, from_missing_mac, unnamed}) {
        const std::string text = TranslateVertexProgram(dropped.Words(), 1, 0);
        EXPECT_EQ(text.find("= ir.xyzw;"), std::string::npos);
    }
}

TEST(VertexProgram, OperandTexts) {
    Instruction a;
    a.a = {2, 0, false, 0x1B};
    // The arguments after the words are the operand's place, 0 to 2 for a, b and c, and the mask
    // of supplied inputs.
    EXPECT_EQ(FormatVertexOperand(a.Words().data(), 0, 1), "((i.v0).xyzw)");
    a.a = {3, 0, true, 0xFF};
    a.constant = 5;
    // The minus stands outside the swizzle, so it negates the selected components.
    EXPECT_EQ(FormatVertexOperand(a.Words().data(), 0, 1), "(-(c[5]).wwww)");
    // Absent inputs: the diffuse colour reads white, any other input (0, 0, 0, 1).
    Instruction absent;
    absent.input = 3;
    absent.b = {2, 0, false, 0x1B};
    EXPECT_EQ(FormatVertexOperand(absent.Words().data(), 1, 1), "((float4(1,1,1,1)).xyzw)");
    absent.input = 7;
    EXPECT_EQ(FormatVertexOperand(absent.Words().data(), 1, 1), "((float4(0,0,0,1)).xyzw)");
    absent.input = 7;
    // Input 7 is now present, as 0x80 has bit 7 set, and the default gives way to the real input.
    EXPECT_EQ(FormatVertexOperand(absent.Words().data(), 1, 0x80), "((i.v7).xyzw)");
    // C's temporary spans two words; kind 0 is a constant as well.
    Instruction c;
    c.c = {1, 11, true, 0x1B};
    EXPECT_EQ(FormatVertexOperand(c.Words().data(), 2, 0), "(-(R11).xyzw)");
    c.c = {0, 0, false, 0x1B};
    c.constant = 200;
    EXPECT_EQ(FormatVertexOperand(c.Words().data(), 2, 0), "((c[200]).xyzw)");
}

} // namespace
