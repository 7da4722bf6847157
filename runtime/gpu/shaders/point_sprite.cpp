/*
 * Expands each point into a four-vertex strip around its clip-space position, in the order top
 * left, top right, bottom left, bottom right. All corners copy the point's other outputs.
 */
#include "runtime/gpu/shaders/point_sprite.h"

#include "runtime/gpu/shaders/stage_interface.h"

namespace gpu {

std::string MakePointSpriteGeometryShader() {
    // Sizes are multiplied by w so that the perspective divide cancels it: a 16-pixel point on a
    // 640-pixel-wide surface gets half_size.x = 16 * w / 640, or 0.05 of the 2-unit span in full.
    return EmitVertexOutput() +
           "\n"
           "[maxvertexcount(4)]\n"
           "void main(point VOut v[1], inout TriangleStream<VOut> strip) {\n"
           "    float2 half_pixel = v[0].pos.w / surf.xy;  // in clip units, the target spans 2 "
           "across surf.xy pixels\n"
           "    // a target is read half a host pixel back (surf.w host pixels per console pixel): "
           "left and top reach that far\n"
           "    float2 back = (0.5 - 1e-3) * 2 * half_pixel / surf.w;\n"
           "    float2 half_size = clamp(v[0].psize, pts.y, pts.z) * half_pixel;\n"
           "    for (int i = 0; i < 4; i++) {\n"
           "        VOut o = v[0];\n"
           "        o.pos.x += (i & 1) ? half_size.x : -half_size.x - back.x;\n"
           "        o.pos.y += (i & 2) ? -half_size.y : half_size.y + back.y;\n"
           "        if (pts.w != 0) o.tc3 = float4((i & 1) ? 1 : 0, (i & 2) ? 1 : 0, 1, 1);\n"
           "        strip.Append(o);\n"
           "    }\n"
           "}\n";
}

} // namespace gpu
