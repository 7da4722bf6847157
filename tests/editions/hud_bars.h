#pragma once

// Two HUD bars and a screen fade in a page of a test's own, at an edition's handles and fade
// list: the plates and the badge anchor read them as the game leaves them. On a 640 wide screen
// player 1's bar spans 20 to 300 and 30 to 50, player 2's 340 to 620 and 30 to 52.

#include <cstdint>
#include <span>

#include "runtime/training/overlay/overlay.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace hud_bars {

// Where the page keeps its objects.
struct Page {
    uint32_t own = 0;

    constexpr uint32_t barObject(uint32_t bar) const { return own + 0x100 + 0x100 * bar; }
    constexpr uint32_t box(uint32_t bar) const { return own + 0x300 + 0x100 * bar; }
    // The objects behind further HUD handles.
    constexpr uint32_t moreObject(uint32_t i) const { return own + 0x500 + 0x100 * i; }
    constexpr uint32_t picture(uint32_t i) const { return own + 0x800 + 0x40 * i; }
    constexpr uint32_t fadeNode() const { return own + 0xC00; }
    constexpr uint32_t fadeObject() const { return own + 0xC40; }
    constexpr uint32_t fadeMaterial() const { return own + 0xC80; }
};

// The bars behind the two handles, then an object behind each of `more_handles`; the handles
// in turn carry serials 0x100, 0x101, ... and pictures with the textures 0x80010000,
// 0x80011000, ...
inline void PutBars(const Page& page, const overlay::HudPlacement& hud,
                    std::span<const uint32_t> more_handles = {}) {
    using guesttest::Put;
    Put<uint32_t>(hud.widthWord, 640);
    const float boxes[2][2][4] = {{{20, 300, 300, 20}, {30, 30, 50, 50}},
                                  {{340, 620, 620, 340}, {30, 30, 52, 52}}};
    const auto object = [&](uint32_t handle, uint32_t address, uint32_t i) {
        Put<uint32_t>(handle, address);
        Put<uint32_t>(handle + 4, 0x100 + i);
        Put<uint32_t>(address + 4, 0x100 + i);
        Put<uint32_t>(address + 0x10, page.picture(i));
        Put<uint32_t>(page.picture(i) + 0x34, 0x80010000 + 0x1000 * i);
    };
    const uint32_t bar_handles[2] = {hud.p1Handle, hud.p2Handle};
    for (uint32_t bar = 0; bar < 2; ++bar) {
        object(bar_handles[bar], page.barObject(bar), bar);
        Put<uint32_t>(page.barObject(bar) + 0x34, page.box(bar));
        for (uint32_t point = 0; point < 4; ++point) {
            Put<float>(page.box(bar) + 20 * point, boxes[bar][0][point]);
            Put<float>(page.box(bar) + 20 * point + 4, boxes[bar][1][point]);
        }
    }
    for (uint32_t i = 0; i < more_handles.size(); ++i) {
        object(more_handles[i], page.moreObject(i), 2 + i);
    }
}

// One screen fade of that alpha on the game's first fade list.
inline void PutFade(const Page& page, const overlay::FadeSource& fades, uint8_t alpha) {
    using guesttest::Put;
    Put<uint32_t>(fades.list1, page.fadeNode());
    Put<uint32_t>(page.fadeNode(), page.fadeObject());
    Put<uint32_t>(page.fadeNode() + 0x10, 0x77);
    Put<uint32_t>(page.fadeObject() + 4, 0x77);
    Put<int32_t>(page.fadeObject() + 0x14, -50);
    Put<int32_t>(page.fadeObject() + 0x18, -50);
    Put<float>(page.fadeObject() + 0x28, 50.0f);
    Put<float>(page.fadeObject() + 0x2C, 40.0f);
    Put<uint32_t>(page.fadeObject() + 0x34, page.fadeMaterial());
    Put<uint8_t>(page.fadeMaterial() + 0x13, alpha);
}

} // namespace hud_bars
