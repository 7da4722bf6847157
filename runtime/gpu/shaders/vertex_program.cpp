/*
 * Translates the console's vertex microcode, four 32-bit words per instruction, into the text of
 * an HLSL vertex shader. TranslateVertexProgram puts the shared declarations and helper functions
 * first, then opens the entry function, declares the registers, adds one block per instruction and
 * closes with the conversion to VOut; HLSL needs that order, as each part uses names from those
 * before it. An instruction can drive two units at once, MAC and ILU, and the blocks pass values
 * on through R0 to R11, oPos, a0 and the output registers.
 */
#include "runtime/gpu/shaders/vertex_program.h"

#include <cstdio>

#include "runtime/gpu/shaders/format_string.h"
#include "runtime/gpu/shaders/stage_interface.h"

namespace gpu {
namespace {

// Occupies the MAC slot but writes the address register a0, so it gets neither a temporary nor an
// output write.
constexpr uint32_t MAC_ARL = 13;

// count must stay below 32, since the mask shifts a 32-bit 1 by it.
uint32_t Bits(uint32_t word, int low, int count) {
    return (word >> low) & ((1u << count) - 1);
}

// x in bit 3 down to w in bit 0, written in xyzw order.
std::string MaskText(uint32_t mask) {
    // Mask 10, binary 1010, gives xz.
    std::string text;
    const char names[] = "xyzw";
    for (int c = 0; c < 4; ++c) {
        if (mask >> (3 - c) & 1) {
            text += names[c];
        }
    }
    return text;
}

int BitCount(uint32_t mask) {
    return __builtin_popcount(mask & 15);
}

const char* OutputName(uint32_t address) {
    // Just the low four address bits count; 1, 2 and 13 to 15 have no output, and nullptr makes
    // InstructionBlock drop the write.
    switch (address & 15) {
    case 0:
        return "oPos";
    case 3:
        return "oD0";
    case 4:
        return "oD1";
    case 5:
        return "oFog";
    case 6:
        return "oPts";
    case 7:
        return "oB0";
    case 8:
        return "oB1";
    case 9:
        return "oT0";
    case 10:
        return "oT1";
    case 11:
        return "oT2";
    case 12:
        return "oT3";
    default:
        return nullptr;
    }
}

std::string MacExpression(uint32_t op, const std::string& a, const std::string& b,
                          const std::string& c) {
    // Code 3 adds c, not b, and codes 2 and 4 multiply through mac_mul to keep its rule for zero.
    // Dot products are spread with .xxxx, so any write mask finds the value.
    switch (op) {
    case 1:
    case MAC_ARL:
        return a;
    case 2:
        return "mac_mul(" + a + ", " + b + ")";
    case 3:
        return "(" + a + " + " + c + ")";
    case 4:
        return "(mac_mul(" + a + ", " + b + ") + " + c + ")";
    case 5:
        return "dot(" + a + ".xyz, " + b + ".xyz).xxxx";
    case 6:
        return "dot(float4(" + a + ".xyz, 1), " + b + ").xxxx";
    case 7:
        return "dot(" + a + ", " + b + ").xxxx";
    case 8:
        return "float4(1, " + a + ".y * " + b + ".y, " + a + ".z, " + b + ".w)";
    case 9:
        return "min(" + a + ", " + b + ")";
    case 10:
        return "max(" + a + ", " + b + ")";
    case 11:
        return "(float4)(" + a + " < " + b + ")";
    case 12:
        return "(float4)(" + a + " >= " + b + ")";
    default:
        return "(float4)0";
    }
}

std::string IluExpression(uint32_t op, const std::string& c) {
    // Called with a non-zero three-bit code only, so the default stands for 7.
    switch (op) {
    case 1:
        return c;
    case 2:
        return "ilu_rcp(" + c + ".x)";
    case 3:
        return "ilu_rcc(" + c + ".x)";
    case 4:
        return "ilu_rsq(" + c + ".x)";
    case 5:
        return "ilu_exp(" + c + ".x)";
    case 6:
        return "ilu_log(" + c + ".x)";
    default:
        return "ilu_lit(" + c + ")";
    }
}

// "R%u", "oPos" for 12, nothing for 13 and above.
const char* TemporaryName(uint32_t t, char (&buffer)[8]) {
    if (t >= 13) {
        return nullptr;
    }
    if (t == 12) {
        return "oPos";
    }
    std::snprintf(buffer, sizeof buffer, "R%u", t);
    return buffer;
}

std::string TemporaryWrite(uint32_t t, uint32_t mask, const char* source) {
    char buffer[8];
    const char* name = TemporaryName(t, buffer);
    if (mask == 0 || name == nullptr) {
        return {};
    }
    // The same mask stands on both sides, so components keep their places: t 3 with mask 12 gives
    // R3.xy = mr.xy;
    const std::string m = MaskText(mask);
    return FormatString("        %s.%s = %s.%s;\n", name, m.c_str(), source, m.c_str());
}

std::string InstructionBlock(const uint32_t* w, uint32_t attribute_mask) {
    const uint32_t ilu = Bits(w[1], 25, 3);
    const uint32_t mac = Bits(w[1], 21, 4);
    if (ilu == 0 && mac == 0) {
        return {};
    }
    const std::string a = FormatVertexOperand(w, 0, attribute_mask);
    const std::string b = FormatVertexOperand(w, 1, attribute_mask);
    const std::string c = FormatVertexOperand(w, 2, attribute_mask);
    const uint32_t mac_mask = Bits(w[3], 24, 4);
    const uint32_t t = Bits(w[3], 20, 4);
    const uint32_t ilu_mask = Bits(w[3], 16, 4);
    const uint32_t out_mask = Bits(w[3], 12, 4);
    const bool out_register = Bits(w[3], 11, 1) != 0;
    const uint32_t out_address = Bits(w[3], 3, 8);
    const bool out_from_ilu = Bits(w[3], 2, 1) != 0;

    std::string text = "    {\n";
    // Both units compute into mr and ir before any register is written, so paired operations see
    // the values from before the instruction, a0 included.
    if (mac != 0) {
        text += "        precise float4 mr = " + MacExpression(mac, a, b, c) + ";\n";
    }
    if (ilu != 0) {
        text += "        precise float4 ir = " + IluExpression(ilu, c) + ";\n";
    }
    if (mac == MAC_ARL) {
        text += "        a0 = mac_arl(mr.x);\n";
    } else if (mac != 0 && !(t == 1 && ilu != 0)) {
        // Skipped when t is 1 and an ILU operation is paired, since R1 then belongs to the ILU.
        text += TemporaryWrite(t, mac_mask, "mr");
    }
    if (ilu != 0) {
        // An ILU operation alone writes temporary t; paired with a MAC operation it writes R1
        // whatever t says.
        text += TemporaryWrite(mac == 0 ? t : 1, ilu_mask, "ir");
    }
    // The chosen unit must have produced a result: with that unit idle, ir or mr would be an
    // undeclared variable.
    const bool source_exists = out_from_ilu ? ilu != 0 : (mac != 0 && mac != MAC_ARL);
    const char* output = OutputName(out_address);
    if (out_mask != 0 && out_register && source_exists && output != nullptr) {
        const bool fog = (out_address & 15) == 5;
        // The epilogue reads fog from oFog.x alone, so the mask is packed from x: mask 1, which is
        // w, gives oFog.x = mr.x;
        const std::string m =
            fog ? std::string("xyzw").substr(0, BitCount(out_mask)) : MaskText(out_mask);
        text += FormatString("        %s.%s = %s.%s;\n", output, m.c_str(),
                             out_from_ilu ? "ir" : "mr", m.c_str());
    }
    text += "    }\n";
    return text;
}

} // namespace

// Each operand has its own sign, swizzle and register kind, the selector for x in the highest
// bits. All three share one input number and one constant index, both in word 1, so an instruction
// reads at most one input and one constant.
std::string FormatVertexOperand(const uint32_t* w, int operand, uint32_t attribute_mask) {
    uint32_t negate = 0, kind = 0, temporary = 0;
    uint32_t selectors[4];
    if (operand == 0) {
        negate = Bits(w[1], 8, 1);
        for (int c = 0; c < 4; ++c) {
            selectors[c] = Bits(w[1], 6 - 2 * c, 2);
        }
        temporary = Bits(w[2], 28, 4);
        kind = Bits(w[2], 26, 2);
    } else if (operand == 1) {
        negate = Bits(w[2], 25, 1);
        for (int c = 0; c < 4; ++c) {
            selectors[c] = Bits(w[2], 23 - 2 * c, 2);
        }
        temporary = Bits(w[2], 13, 4);
        kind = Bits(w[2], 11, 2);
    } else {
        negate = Bits(w[2], 10, 1);
        for (int c = 0; c < 4; ++c) {
            selectors[c] = Bits(w[2], 8 - 2 * c, 2);
        }
        // The register number is split across two words, upper half first: 2 at the bottom of word
        // 2 and 1 at the top of word 3 give 9.
        temporary = Bits(w[2], 0, 2) << 2 | Bits(w[3], 30, 2);
        kind = Bits(w[3], 28, 2);
        const uint32_t ilu = Bits(w[1], 25, 3);
        // These ILU codes work on one scalar, so the first selector is repeated over all four. The
        // MAC operation receives the same text as its c.
        if (ilu >= 2 && ilu <= 6) {
            selectors[1] = selectors[2] = selectors[3] = selectors[0];
        }
    }
    std::string reg;
    if (kind == 2) {
        const uint32_t input = Bits(w[1], 9, 4);
        if (attribute_mask >> input & 1) {
            reg = FormatString("i.v%u", input);
        } else {
            // An input that isn't fed reads as a default: white for register 3, otherwise
            // (0,0,0,1).
            reg = input == 3 ? "float4(1,1,1,1)" : "float4(0,0,0,1)";
        }
    } else if (kind == 1) {
        // Temporary 12 is the position output read back, matching TemporaryName.
        reg = temporary == 12 ? "oPos" : FormatString("R%u", temporary);
    } else {
        const uint32_t index = Bits(w[1], 13, 8);
        // Clamping keeps a0-relative reads within 0 to 191: a0 at -5 with index 3 reads c[0].
        reg = Bits(w[3], 1, 1) ? FormatString("c[clamp(a0 + %u, 0, 191)]", index)
                               : FormatString("c[%u]", index);
    }
    const char names[] = "xyzw";
    return FormatString("(%s(%s).%c%c%c%c)", negate ? "-" : "", reg.c_str(), names[selectors[0]],
                        names[selectors[1]], names[selectors[2]], names[selectors[3]]);
}

std::string VertexPrelude() {
    // mac_mul makes zero times infinity 0 instead of NaN. mac_arl adds 1e-3 so that a value just
    // under a whole number, such as 2.9995, still gives 3. In fogfactor, mode 3 with fogp.x 10 and
    // fogp.y 110 gives 0.5 at d 60, and a mode other than 1, 2 or 3 gives 1.
    return "\n"
           "float4 mac_mul(float4 a, float4 b) { return (a == 0 || b == 0) ? (float4)0 : a * b; }\n"
           "int mac_arl(float v) { return (int)floor(v + 1e-3); }\n"
           "// magnitude clamped between 1 / 2^64 and 2^64, sign kept\n"
           "float magclamp(float v) { float m = clamp(abs(v), 5.42101e-20, 1.84467e+19); return v "
           "< 0 ? -m : m; }\n"
           "float4 ilu_rcp(float v) { return (1.0 / v).xxxx; }\n"
           "float4 ilu_rcc(float v) { return magclamp(1.0 / v).xxxx; }\n"
           "float4 ilu_rsq(float v) { return v == 0 ? (1.#INF).xxxx : (rsqrt(abs(v))).xxxx; }\n"
           "// 2^floor(v), fraction, 2^v\n"
           "float4 ilu_exp(float v) {\n"
           "    float whole = floor(v);\n"
           "    return float4(exp2(whole), v - whole, exp2(v), 1);\n"
           "}\n"
           "// exponent, mantissa, log2 of |v|; zero logs to negative infinity\n"
           "float4 ilu_log(float v) {\n"
           "    float mag = abs(v), l2 = log2(mag), ex = floor(l2);\n"
           "    return mag == 0 ? float4(-1.#INF, 1, -1.#INF, 1) : float4(ex, mag / exp2(ex), l2, "
           "1);\n"
           "}\n"
           "// power clamped to 128 less 1/256\n"
           "float4 ilu_lit(float4 s) {\n"
           "    const float cap = 127.99609375;\n"
           "    float diffuse = max(s.x, 0);\n"
           "    float spec = exp2(clamp(s.w, -cap, cap) * log2(max(s.y, 0)));\n"
           "    return float4(1, diffuse, diffuse > 0 ? spec : 0, 1);\n"
           "}\n"
           "float fogfactor(float d) {\n"
           "    if (fogp.w == 3) return (fogp.y - d) / (fogp.y - fogp.x);\n"
           "    if (fogp.w == 1) return exp(-d * fogp.z);\n"
           "    if (fogp.w == 2) return exp(-(d * fogp.z) * (d * fogp.z));\n"
           "    return 1;\n"
           "}\n";
}

std::string VertexRegisterPrologue() {
    // Registers that a program leaves unwritten still reach VOut, so each needs a starting value.
    // Texture coordinates start with w at 1, so dividing by an unset w changes nothing.
    return "\n"
           "    int a0 = 0;\n"
           "    // precise: EQUAL depth passes need bit exact positions\n"
           "    precise float4 R0 = 0, R1 = 0, R2 = 0, R3 = 0, R4 = 0, R5 = 0, R6 = 0, R7 = 0, R8 "
           "= 0, R9 = 0, R10 = 0, R11 = 0;\n"
           "    precise float4 oPos = 0;\n"
           "    float4 oD0 = float4(0, 0, 0, 1), oD1 = 0, oB0 = float4(0, 0, 0, 1), oB1 = 0, oFog "
           "= 0, oPts = 1;\n"
           "    float4 oT0 = float4(0, 0, 0, 1), oT1 = float4(0, 0, 0, 1), oT2 = float4(0, 0, 0, "
           "1), oT3 = float4(0, 0, 0, 1);\n";
}

std::string ScreenSpaceEpilogue() {
    // oPos arrives in console pixels and is mapped back to clip space: with surf.x 640 and leaving
    // out the 1/64 push, p.x 320 gives q.x 0. Multiplying by p.w cancels the rasterizer's later
    // division, and magclamp keeps that w away from zero. ApplyUnstretch finds the two snap lines
    // by their exact text, so a change to them has to be made there as well.
    return "\n"
           "    VOut o;\n"
           "    precise float4 p = oPos;\n"
           "    p.w = magclamp(p.w);\n"
           "    precise float4 q;\n"
           "    // full screen passes drawn half a pixel up-left for the console's integer pixel "
           "centers stop half a pixel short\n"
           "    // of the far edges on D3D12's, which upscaled leaves the last host columns and "
           "rows undrawn\n"
           "    // surf.w set: a point, which stays put since pulled out it would leave the "
           "target\n"
           "    if (surf.w == 0 && abs(p.x - (surf.x - 0.5)) < 1e-3) p.x = surf.x;\n"
           "    if (surf.w == 0 && abs(p.y - (surf.y - 0.5)) < 1e-3) p.y = surf.y;\n"
           "    // upscaled, a host pixel centre can fall exactly on a quad's left or top edge "
           "(scale * x ends in .5): its texture\n"
           "    // coordinate is then a texel boundary that rounds either way, so a point sampled "
           "atlas shows the texel beside the\n"
           "    // glyph (Kestrin Ovar's font cells have opaque borders). A 1/64 console pixel "
           "push "
           "right and down keeps the\n"
           "    // centres off the edges; every draw moves alike, so depth-equal passes still "
           "meet.\n"
           "    p.xy += 1.0 / 64;\n"
           "    q.x = p.x * 2 / surf.x - 1;\n"
           "    q.y = 1 - p.y * 2 / surf.y;\n"
           "    q.z = p.z * surf.z;\n"
           "    q.xyz *= p.w;\n"
           "    q.w = p.w;\n"
           "    o.pos = q;\n"
           "    o.d0 = saturate(oD0);\n"
           "    o.d1 = saturate(oD1);\n"
           "    o.b0 = saturate(oB0);\n"
           "    o.b1 = saturate(oB1);\n"
           "    o.tc0 = oT0;\n"
           "    o.tc1 = oT1;\n"
           "    o.tc2 = oT2;\n"
           "    o.tc3 = oT3;\n"
           "    o.fogamt = fogfactor(oFog.x);\n"
           "    o.psize = oPts.x;\n"
           "    return o;\n"
           "}\n";
}

std::string TranslateVertexProgram(const std::vector<uint32_t>& program, uint32_t attribute_mask,
                                   uint64_t conversions) {
    std::string text = EmitVertexOutput();
    text += VertexPrelude();
    text += EmitVertexInputs(attribute_mask, conversions);
    text += VertexRegisterPrologue();
    // A trailing group of fewer than four words is ignored, and an empty program yields just the
    // fixed texts, with oPos left at 0.
    for (size_t at = 0; at + 4 <= program.size(); at += 4) {
        const uint32_t* w = program.data() + at;
        text += InstructionBlock(w, attribute_mask);
        // Tested after the block is added, so the final instruction is translated too and the
        // words beyond it are not.
        if (w[3] & 1) {
            break;
        }
    }
    text += ScreenSpaceEpilogue();
    return text;
}

} // namespace gpu
