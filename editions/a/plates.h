#pragma once

// Edition A's name-plate placement and rank-badge anchor, installed from edition::Init and open to
// the edition's tests.

#include "runtime/training/overlay/overlay.h"
#include "runtime/training/ranks/ranks.h"

namespace edition_a {

// The HUD bars and the screen fades of edition A's default.xbe.
inline constexpr overlay::HudPlacement HUD = {.p1Handle = 0x00471BA0,
                                              .p2Handle = 0x00471B98,
                                              .widthWord = 0x006212D4,
                                              .inset = 18,
                                              .lift = 6,
                                              .gap = 66};
inline constexpr overlay::FadeSource FADES = {.list1 = 0x00620300,
                                              .list2 = 0,
                                              .sizeOffset = 0x28,
                                              .materialOffset = 0x34,
                                              .alphaOffset = 0x13};

// The placement callback: false at the menus, else the bars and the fade.
bool PlacePlates(overlay::PlateLayout& layout);

} // namespace edition_a

namespace ranks {

// Edition A's anchor callback: the round timer between the bars, and the textures it is drawn
// with.
bool TimerAnchor(BadgeAnchor& anchor);
// Installs TimerAnchor with ranks::Install.
void InstallTimerAnchor();

} // namespace ranks
