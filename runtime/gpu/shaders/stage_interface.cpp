/*
 * Writes the HLSL that connects the shader stages: the VOut structure, the constant buffers, and
 * the vertex inputs with the opening of main. The pixel and point geometry generators both start
 * from EmitVertexOutput, so their VOut semantics and constant offsets agree. EmitVertexInputs
 * leaves main open with the attributes available as i.vN, whether or not they needed conversion,
 * and its caller must add the body and the closing brace.
 */
#include "runtime/gpu/shaders/stage_interface.h"

#include "runtime/gpu/shaders/format_string.h"
#include "runtime/gpu/shaders/shader_hooks.h"

namespace gpu {
namespace {

// Member order fixes the offsets in DC: pc starts at byte 64 and tfactor at 64 + 18 * 16 = 352, so
// inserting a member moves all that follow. The text stops inside DC to leave room for the hook's
// constants.
const char* const OUTPUT_HEAD = "\nstruct VOut {\n"
                                "    float4 pos : SV_Position;\n"
                                "    float4 d0 : COLOR0;\n"
                                "    float4 d1 : COLOR1;\n"
                                "    float4 b0 : COLOR2;\n"
                                "    float4 b1 : COLOR3;\n"
                                "    float4 tc0 : TEXCOORD0;\n"
                                "    float4 tc1 : TEXCOORD1;\n"
                                "    float4 tc2 : TEXCOORD2;\n"
                                "    float4 tc3 : TEXCOORD3;\n"
                                "    float fogamt : TEXCOORD4;\n"
                                "    float psize : TEXCOORD6;  // a point's size in console "
                                "pixels, for the point geometry shader\n"
                                "};\n"
                                "\ncbuffer VC : register(b0) { float4 c[192]; };\n"
                                "\ncbuffer DC : register(b1) {\n"
                                "    float4 surf;\n"
                                "    float4 fogp;\n"
                                "    float4 fogcolor;\n"
                                "    float4 misc;\n"
                                "    float4 pc[18];\n"
                                "    float4 tfactor;\n"
                                "    float4 texsize[4];\n"
                                "    float4 bumpmat[4];\n"
                                "    float4 bumplum[4];\n"
                                "    float4x4 wvp;\n";

// Continues the buffer left open by OUTPUT_HEAD and closes it, so the two are only valid together.
const char* const OUTPUT_TAIL = "    float4 spread[4];\n"
                                "    float4x4 wv;\n"
                                "    float4x4 wvn;\n"
                                "    float4x4 tm[4];\n"
                                "    float4 mat[5];\n"
                                "    float4 amb;\n"
                                "    float4 lt[56];\n"
                                "    float4 rtshift;\n"
                                "    float4 pts;\n"
                                "    float4 ptscale;\n"
                                "};\n";

// Four bits per attribute, so 16 attributes fill the word; conversions = 0x400 gives attribute 2
// kind 4.
uint32_t KindOf(uint64_t conversions, int reg) {
    return static_cast<uint32_t>(conversions >> (4 * reg)) & 15;
}

const char* RawType(uint32_t kind) {
    // Matches kinds 2 and 3, which arrive as integers and are converted in the shader.
    if ((kind & 14) == 2) {
        return "int4";
    }
    return kind == 4 ? "uint" : "float4";
}

// Builds the statement that fills i.vN from the raw input. Kinds 1 and 3 force w to 1, kind 2
// converts integers without scaling them, and kind 5 moves the third component to w, so (2, 3, 4)
// becomes (2, 3, 0, 4).
std::string Conversion(uint32_t kind, int r) {
    switch (kind) {
    case 1:
        return FormatString("    i.v%d = float4(ri.v%d.xyz, 1);\n", r, r);
    case 2:
        return FormatString("    i.v%d = float4(ri.v%d);\n", r, r);
    case 3:
        return FormatString("    i.v%d = float4(float3(ri.v%d.xyz), 1);\n", r, r);
    case 4:
        return FormatString("    i.v%d = UnpackNp3(ri.v%d);\n", r, r);
    case 5:
        return FormatString("    i.v%d = float4(ri.v%d.xy, 0, ri.v%d.z);\n", r, r, r);
    default:
        return FormatString("    i.v%d = ri.v%d;\n", r, r);
    }
}

} // namespace

std::string EmitVertexOutput() {
    std::string text = OUTPUT_HEAD;
    text += ActiveShaderHooks().ExtraConstants();
    text += OUTPUT_TAIL;
    return text;
}

std::string EmitVertexInputs(uint32_t attribute_mask, uint64_t conversions) {
    attribute_mask &= 0xFFFF;
    bool any_kind = false;
    for (int r = 0; r < 16; ++r) {
        // A kind set for an attribute outside the mask is ignored and does not force the
        // conversion path.
        any_kind |= (attribute_mask >> r & 1) != 0 && KindOf(conversions, r) != 0;
    }
    std::string text;
    if (!any_kind) {
        text += "struct VIn {\n";
        for (int r = 0; r < 16; ++r) {
            if (attribute_mask >> r & 1) {
                text += FormatString("    float4 v%d : ATTR%d;\n", r, r);
            }
        }
        // Keeps VIn from being empty; the vertex number needs no vertex buffer.
        if (attribute_mask == 0) {
            text += "    uint id : SV_VertexID;\n";
        }
        text += "};\n";
        text += "VOut main(VIn i) {\n";
        return text;
    }
    // Raw and converted structures are built in step, so each attribute has the same number in
    // both and exactly one statement linking them.
    std::string raw, converted, statements;
    bool packed_normal = false;
    for (int r = 0; r < 16; ++r) {
        if ((attribute_mask >> r & 1) == 0) {
            continue;
        }
        const uint32_t kind = KindOf(conversions, r);
        raw += FormatString("    %s v%d : ATTR%d;\n", RawType(kind), r, r);
        converted += FormatString("    float4 v%d;\n", r);
        statements += Conversion(kind, r);
        packed_normal |= kind == 4;
    }
    text += "struct VRaw {\n" + raw + "};\n";
    text += "struct VIn {\n" + converted + "};\n";
    // The helper is emitted once, however many attributes use kind 4.
    if (packed_normal) {
        // Unpacks signed fields of 11, 11 and 10 bits, x lowest. Shifting left and then right as
        // int extends the sign. The most negative x, -1024, would give slightly less than -1 when
        // divided by 1023, hence the max.
        text += "float4 UnpackNp3(uint u) {\n"
                "    int3 v = int3(int(u << 21) >> 21, int(u << 10) >> 21, int(u) >> 22);\n"
                "    return float4(max(float3(v) / float3(1023, 1023, 511), -1), 1);\n"
                "}\n";
    }
    // The conversions run first in main, so the body that follows sees finished float4 values in
    // i.
    text += "VOut main(VRaw ri) {\n    VIn i;\n";
    text += statements;
    return text;
}

} // namespace gpu
