/*
 * Turns the packed combiner words of a ShaderKey into HLSL statements. EmitCombinerProgram walks
 * the general stages, emitting an RGB and an alpha portion for each, then forms outc from the
 * final combiner or a default fog blend. A CombinerContext carries the stage number, the collected
 * text and the final combiner's options. Input formatting reads that context, so it must be set up
 * before the inputs that depend on it are formatted.
 */
#include "runtime/gpu/shaders/register_combiners.h"

#include "runtime/gpu/shaders/format_string.h"

namespace gpu {
namespace {

constexpr uint32_t MAX_GENERAL_STAGES = 8;
// One past the last general stage index, so that ConstantIndex can tell the final combiner apart.
constexpr uint32_t FINAL_STAGE = 8;

// Picks a slot of pc[18]: the final combiner uses 16 and 17, general stage n uses 2n and 2n + 1.
// Bits 12 and 16 of combinerCount enable the per-stage slots for registers 1 and 2; when clear,
// every general stage shares slot 0 or 1. Stage 3 with both bits set reads pc[6] and pc[7].
uint32_t ConstantIndex(const CombinerContext& context, uint32_t reg) {
    const uint32_t flags = context.key != nullptr ? context.key->combinerCount : 0;
    if (context.stage >= FINAL_STAGE) {
        return reg == 1 ? 16 : 17;
    }
    if (reg == 1) {
        return (flags >> 12 & 1) ? 2 * context.stage : 0;
    }
    return (flags >> 16 & 1) ? 2 * context.stage + 1 : 1;
}

std::string RegisterText(const CombinerContext& context, uint32_t reg) {
    switch (reg) {
    case 1:
    case 2:
        return FormatString("pc[%u]", ConstantIndex(context, reg));
    case 3:
        return "fogin";
    case 4:
        return "v0";
    case 5:
        return "v1";
    case 8:
    case 9:
    case 10:
    case 11:
        return FormatString("t%u", reg - 8);
    case 12:
        return "r0";
    case 13:
        return "r1";
    // Registers 14 and 15 are expressions rather than variables: the sum of v1 and r0, and the
    // product of the final combiner's E and F inputs. Their alpha is 0.
    case 14:
        return FormatString("%s(float4(%s.rgb + %s.rgb, 0))", context.clampSum ? "saturate" : "",
                            context.complementV1 ? "(1 - v1)" : "v1",
                            context.complementR0 ? "(1 - r0)" : "r0");
    case 15:
        return "float4(" + context.eText + " * " + context.fText + ", 0)";
    default:
        return "float4(0,0,0,0)";
    }
}

// v0, v1, t0-t3, r0, r1; null for registers that are not written.
const char* DestinationName(uint32_t reg) {
    switch (reg) {
    case 4:
        return "v0";
    case 5:
        return "v1";
    case 8:
        return "t0";
    case 9:
        return "t1";
    case 10:
        return "t2";
    case 11:
        return "t3";
    case 12:
        return "r0";
    case 13:
        return "r1";
    default:
        return nullptr;
    }
}

} // namespace

// The masks discard higher bits, so callers can pass a shifted word whole. Byte 0x3C gives
// register 12, channel 16 and mapping 32, which an RGB portion formats as (1 - saturate(r0.aaa)).
CombinerInput CombinerInput::FromByte(uint32_t byte) {
    return CombinerInput{byte & 15, byte & 16, byte & 224};
}

std::string FormatCombinerInput(const CombinerContext& context, const CombinerInput& input,
                                bool alpha) {
    std::string x = RegisterText(context, input.reg & 15);
    if (alpha) {
        // With the channel bit clear, an alpha portion reads blue, not alpha.
        x += input.channel != 0 ? ".a" : ".b";
    } else {
        x += input.channel != 0 ? ".aaa" : ".rgb";
    }
    // Mappings 0 to 5 remove negative values first; 6 and 7 let them through. Mapping 2 expands
    // 0..1 to -1..1, turning 0.75 into 0.5.
    switch (input.mapping >> 5 & 7) {
    case 0:
        return "max(" + x + ", 0)";
    case 1:
        return "(1 - saturate(" + x + "))";
    case 2:
        return "(2 * max(" + x + ", 0) - 1)";
    case 3:
        return "(-2 * max(" + x + ", 0) + 1)";
    case 4:
        return "(max(" + x + ", 0) - 0.5)";
    case 5:
        return "(-max(" + x + ", 0) + 0.5)";
    case 6:
        return x;
    default:
        return "-" + x;
    }
}

// Codes without a case, such as 40 and 56, leave the text unchanged.
std::string ApplyOutputMapping(std::string text, uint32_t code) {
    switch (code) {
    case 8:
        return "(" + text + " - 0.5)";
    case 16:
        return "(" + text + " * 2)";
    case 24:
        return "((" + text + " - 0.5) * 2)";
    case 32:
        return "(" + text + " * 4)";
    case 48:
        return "(" + text + " / 2)";
    default:
        return text;
    }
}

// The register writes are returned instead of appended, so that the caller can place them after
// the declarations of both portions. Both portions then read the registers as they stood before
// the stage.
std::string EmitCombinerStage(CombinerContext& context, uint32_t inputs, uint32_t outputs,
                              bool alpha) {
    const char* type = alpha ? "float" : "float3";
    const char* suffix = alpha ? "a" : "c";
    const char* mask = alpha ? "a" : "rgb";
    // Input A is in the top byte and D in the lowest.
    const std::string a =
        FormatCombinerInput(context, CombinerInput::FromByte(inputs >> 24), alpha);
    const std::string b =
        FormatCombinerInput(context, CombinerInput::FromByte(inputs >> 16), alpha);
    const std::string c = FormatCombinerInput(context, CombinerInput::FromByte(inputs >> 8), alpha);
    const std::string d = FormatCombinerInput(context, CombinerInput::FromByte(inputs), alpha);
    // A dot product is a scalar; the cast to float3 in the declaration below spreads it over all
    // three components.
    const std::string ab =
        (outputs >> 13 & 1) ? "dot(" + a + ", " + b + ")" : "(" + a + " * " + b + ")";
    const std::string cd =
        (outputs >> 12 & 1) ? "dot(" + c + ", " + d + ")" : "(" + c + " * " + d + ")";
    // One mapping serves all three results: bits 15-17 holding 3 give code 24, bias then double.
    const uint32_t code = (outputs >> 15 & 7) * 8;
    context.body += FormatString("%s ab%s = clamp((%s)%s, -1, 1);\n", type, suffix, type,
                                 ApplyOutputMapping(ab, code).c_str());
    context.body += FormatString("%s cd%s = clamp((%s)%s, -1, 1);\n", type, suffix, type,
                                 ApplyOutputMapping(cd, code).c_str());
    std::string third;
    // The third result selects CD when the condition holds, otherwise AB. Bit 8 of combinerCount
    // chooses between a threshold and the lowest bit of the alpha byte: r0.a = 0.25 fails the
    // threshold but becomes 63, which is odd, and so selects CD in the other test.
    if (outputs >> 14 & 1) {
        const uint32_t flags = context.key != nullptr ? context.key->combinerCount : 0;
        const char* condition = (flags >> 8 & 1) ? "r0.a >= 0.5" : "(uint(r0.a * 255) & 1) == 1";
        third =
            FormatString("((%s) ? (%s)%s : (%s)%s)", condition, type, cd.c_str(), type, ab.c_str());
    } else {
        // Uses the unmapped products, so the output mapping is applied once, to the sum.
        third = "(" + ab + " + " + cd + ")";
    }
    context.body += FormatString("%s ms%s = clamp((%s)%s, -1, 1);\n", type, suffix, type,
                                 ApplyOutputMapping(third, code).c_str());

    std::string writes;
    if (const char* reg = DestinationName(outputs >> 4 & 15)) {
        writes += FormatString("%s.%s = ab%s;\n", reg, mask, suffix);
        // Bit 19 also copies the blue of AB to the destination's alpha; abc is the name "ab" with
        // the RGB suffix "c".
        if (!alpha && (outputs >> 19 & 1)) {
            writes += FormatString("%s.a = abc.b;\n", reg);
        }
    }
    if (const char* reg = DestinationName(outputs & 15)) {
        writes += FormatString("%s.%s = cd%s;\n", reg, mask, suffix);
        if (!alpha && (outputs >> 18 & 1)) {
            writes += FormatString("%s.a = cdc.b;\n", reg);
        }
    }
    // Written last, so this result wins if the portion names one register twice.
    if (const char* reg = DestinationName(outputs >> 8 & 15)) {
        writes += FormatString("%s.%s = ms%s;\n", reg, mask, suffix);
    }
    return writes;
}

// Declares r0 with the alpha of t0 when stage 0 has a texture mode, otherwise 1, so t0 must
// already be declared in that case.
std::string EmitCombinerProgram(const ShaderKey& key) {
    std::string text = FormatString("float4 r0 = float4(0, 0, 0, %s), r1 = 0;\n",
                                    (key.textureModes & 31) != 0 ? "t0.a" : "1");
    CombinerContext context;
    context.key = &key;
    uint32_t count = key.combinerCount & 0xFF;
    // The low byte can hold up to 255, but the key's arrays have eight entries.
    if (count > MAX_GENERAL_STAGES) {
        count = MAX_GENERAL_STAGES;
    }
    for (uint32_t i = 0; i < count; ++i) {
        context.stage = i;
        // Each stage gets its own scope, because every stage declares the same result names.
        context.body += "{\n";
        const std::string rgb =
            EmitCombinerStage(context, key.rgbInputs[i], key.rgbOutputs[i], false);
        const std::string alpha =
            EmitCombinerStage(context, key.alphaInputs[i], key.alphaOutputs[i], true);
        // The alpha writes follow the RGB writes, so they override a blue-to-alpha copy into the
        // same register.
        context.body += rgb + alpha + "}\n";
    }
    text += context.body;
    // With both final words zero, r0 is simply blended with fog.
    if (key.finalInputsABCD == 0 && key.finalInputsEFG == 0) {
        text += "float4 outc = float4(lerp(fogin.rgb, r0.rgb, fogin.a), r0.a);\n";
        return text;
    }
    context.stage = FINAL_STAGE;
    const uint32_t efg = key.finalInputsEFG;
    const uint32_t abcd = key.finalInputsABCD;
    // These flags and then E and F must be set before A to D are formatted, since registers 14 and
    // 15 build their text from them.
    context.clampSum = (efg >> 7 & 1) != 0;
    context.complementV1 = (efg >> 6 & 1) != 0;
    context.complementR0 = (efg >> 5 & 1) != 0;
    context.eText = FormatCombinerInput(context, CombinerInput::FromByte(efg >> 24), false);
    context.fText = FormatCombinerInput(context, CombinerInput::FromByte(efg >> 16), false);
    const std::string a = FormatCombinerInput(context, CombinerInput::FromByte(abcd >> 24), false);
    const std::string b = FormatCombinerInput(context, CombinerInput::FromByte(abcd >> 16), false);
    const std::string c = FormatCombinerInput(context, CombinerInput::FromByte(abcd >> 8), false);
    const std::string d = FormatCombinerInput(context, CombinerInput::FromByte(abcd), false);
    const std::string g = FormatCombinerInput(context, CombinerInput::FromByte(efg >> 8), true);
    text += "float4 outc;\n";
    // Computes D + A * B + (1 - A) * C: A = 0.25, B = 1, C = 0 and D = 0.5 give 0.75.
    text += "outc.rgb = " + d + " + lerp(" + c + ", " + b + ", " + a + ");\n";
    text += "outc.a = " + g + ";\n";
    return text;
}

} // namespace gpu
