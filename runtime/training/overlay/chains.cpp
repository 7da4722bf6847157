// The font and overlay callbacks every edition's record names: the training features in their
// fixed order.

#include "runtime/training/framedata/framedata.h"
#include "runtime/training/overlay/overlay.h"
#include "runtime/training/recordings/recordings.h"

namespace edition {

void LoadFonts(void* window) {
    framedata::LoadFont();
    overlay::LoadFonts(window);
}

void DrawOverlay(double frames_per_second) {
    overlay::DrawNames(frames_per_second);
    framedata::DrawOverlay(frames_per_second);
    record::DrawWindow();
}

} // namespace edition
