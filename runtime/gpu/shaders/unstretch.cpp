/*
 * Patches generated shader text by searching for exact lines and inserting code around them, so
 * the anchors must match the generators' output character for character.
 */
#include "runtime/gpu/shaders/unstretch.h"

#include <cstring>

namespace gpu {

void InsertAtAnchor(std::string& text, const char* anchor, const char* before, const char* after) {
    const size_t length = std::strlen(anchor);
    if (length > text.size()) {
        return;
    }
    const size_t at = text.find(anchor, 0, length);
    if (at == std::string::npos) {
        return;
    }
    // The later insertion goes first, because inserting before the anchor would move it and make
    // at + length stale.
    text.insert(at + length, after);
    text.insert(at, before);
}

std::string ApplyUnstretch(std::string text) {
    InsertAtAnchor(text, "    float fogamt : TEXCOORD4;\n", "",
                   "    noperspective float4 e : TEXCOORD5;\n");
    // The position is stored on either side of both snaps: with surf.x 640, p.x goes from 639.5 to
    // 640 and d.x becomes 0.5.
    InsertAtAnchor(text, "    if (surf.w == 0 && abs(p.x - (surf.x - 0.5)) < 1e-3) p.x = surf.x;\n",
                   "    o.e.xy = p.xy;\n", "");
    InsertAtAnchor(text, "    if (surf.w == 0 && abs(p.y - (surf.y - 0.5)) < 1e-3) p.y = surf.y;\n",
                   "", "    o.e.zw = p.xy;\n");
    InsertAtAnchor(text, "    o.pos = cp;\n",
                   "    o.e = float4(sp, (float2(cp.x, -cp.y) / cp.w + 1) * 0.5 * surf.xy);\n", "");
    // d.x / g.x is the moved distance in host pixels, and ddx(t) the coordinate's change for each.
    InsertAtAnchor(text, "float4 main(VOut i, bool front",
                   "float4 unstretch(float4 t, float4 e) {\n"
                   "    float2 d = e.zw - e.xy, g = float2(ddx(e.x), ddy(e.y));\n"
                   "    return t + (d.x ? d.x / g.x * ddx(t) : 0) + (d.y ? d.y / g.y * ddy(t) : "
                   "0);\n"
                   "}\n",
                   "");
    for (const char* coordinate : {"i.tc0", "i.tc1", "i.tc2", "i.tc3"}) {
        InsertAtAnchor(text, coordinate, "unstretch(", ", i.e)");
    }
    return text;
}

} // namespace gpu
