#pragma once

// A fake key wrapper for the random hooks tests of any edition: it calls the game's random
// function a number of times, each from its own return address, and keeps what came back. The
// game's own random function is a fake too, that always answers GAME_OWN.

#include <cstdint>
#include <vector>

#include "runtime/kernel/guest_abi.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace wrapped_draws {

inline constexpr uint32_t GAME_OWN = 0xAAAA5555;

// What the wrapper's fake draws: the random function's hook, called from `site`, `site + step`,
// ..., `draws` times; the values it returned.
struct Drawer {
    X86Func random = nullptr;
    uint32_t site = 0;
    uint32_t step = 0;
    uint32_t draws = 1;
    std::vector<uint32_t> values;
};
inline Drawer g_drawer;

// From a test's set-up: the wrapper's fake draws once from the random hook at `site`.
inline void Use(X86Func random, uint32_t site, uint32_t step) {
    g_drawer = {};
    g_drawer.random = random;
    g_drawer.site = site;
    g_drawer.step = step;
}

inline void GameOwn(X86Context& context, uint8_t*) {
    guest::Return(context, GAME_OWN, 0);
}

inline void DrawInside(X86Context& context, uint8_t* base) {
    for (uint32_t i = 0; i < g_drawer.draws; ++i) {
        context.esp -= 4;
        guesttest::Put<uint32_t>(context.esp, g_drawer.site + g_drawer.step * i);
        g_drawer.random(context, base);
        g_drawer.values.push_back(context.eax);
    }
    context.esp += 4;
}

// The values drawn inside the wrapper called from `site`.
inline std::vector<uint32_t> Wrapped(guesttest::GuestCall& call, X86Func wrapper, uint32_t site,
                                     uint32_t draws) {
    g_drawer.values.clear();
    g_drawer.draws = draws;
    call.callHook(wrapper, {}, guesttest::Pops::AtOnce(), site);
    return g_drawer.values;
}

} // namespace wrapped_draws
