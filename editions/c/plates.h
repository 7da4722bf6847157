#pragma once

// Edition C's name-plate placement and rank-badge anchor, installed from edition::Init and open to
// the edition's tests.

#include "runtime/training/overlay/overlay.h"
#include "runtime/training/ranks/ranks.h"

namespace edition_c {

// The HUD bars and the screen fades of edition C's game.
inline constexpr overlay::HudPlacement HUD = {.p1Handle = 0x005BDA00,
                                              .p2Handle = 0x005BD9F8,
                                              .widthWord = 0x00831E1C,
                                              .inset = 7,
                                              .lift = 6,
                                              .gap = 34};
inline constexpr overlay::FadeSource FADES = {.list1 = 0x00830900,
                                              .list2 = 0,
                                              .sizeOffset = 0x28,
                                              .materialOffset = 0x34,
                                              .alphaOffset = 0x13};

// The placement callback: false at the menus, else the bars and the fade.
bool PlacePlates(overlay::PlateLayout& layout);
// The anchor callback: the round timer between the bars, and the textures it is drawn with.
bool TimerAnchor(ranks::BadgeAnchor& anchor);
// The jukebox's arena: the fight's arena word.
int32_t CurrentArena();

} // namespace edition_c
