#pragma once

// Edition B's name-plate placement and rank-badge anchor over its health bars, installed from
// edition::Init and open to the edition's tests.

#include "runtime/training/overlay/overlay.h"
#include "runtime/training/ranks/ranks.h"

namespace edition_b {

inline constexpr uint32_t SCREEN_WIDTH_WORD = 0x0042CAA0;
// Each handle is a pointer word followed by the serial word its object must carry.
inline constexpr uint32_t BAR_HANDLES[2] = {0x002EA880, 0x002EA878};
inline constexpr uint32_t TIMER_HANDLES[2] = {0x003200D8, 0x003200D0};
inline constexpr overlay::FadeSource FADES = {.list1 = 0x0042C718,
                                              .list2 = 0x0042C714,
                                              .sizeOffset = 0x24,
                                              .materialOffset = 0x30,
                                              .alphaOffset = 0x10};

// The placement callback: false at the menus or without both bars, else the bars and the fade.
bool PlacePlates(overlay::PlateLayout& layout);
// The anchor callback: the round timer between the bars and the textures it is drawn with.
bool TimerAnchor(ranks::BadgeAnchor& anchor);

} // namespace edition_b
