#pragma once

// The edge-snap rewrite. The generated vertex shaders move a vertex lying half a console pixel
// short of the target's far edge out to the edge; the rewrite records the screen position before
// and after the snap in an interpolant and makes the pixel shader extrapolate its texture
// coordinates across the moved distance, so the primitive grows without stretching its textures.
// One list of anchors serves vertex and pixel texts: an anchor a text lacks leaves it unchanged.

#include <string>

namespace gpu {

std::string ApplyUnstretch(std::string text);

// Replaces the first occurrence of anchor with before + anchor + after; nothing when it does
// not occur.
void InsertAtAnchor(std::string& text, const char* anchor, const char* before, const char* after);

} // namespace gpu
