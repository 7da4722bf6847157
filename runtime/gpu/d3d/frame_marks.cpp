/*
 * Keeps the marks that say whether a simulated frame is drawn, and decides from them whether a
 * clear or draw is made. BeginFrame sets the marks, DrawAllowed reads them, and FrameSwapped ends
 * the frame. NotDrawnSwap and DrawnSwap count only marked frames, so they must run before
 * FrameSwapped clears the mark.
 */
#include "runtime/gpu/d3d/frame_marks.h"

#include <atomic>
#include <cstdlib>

#include "runtime/gpu/d3d/hook_layer.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace d3d {

namespace {

std::atomic<bool> g_frame_begun{false};
std::atomic<bool> g_frame_not_drawn{false};
std::atomic<uint32_t> g_swaps_since_start{0};
// Under the D3D lock.
uint32_t g_stray_draws = 0;
// Strays are counted only after a swap that ended a marked frame, so a run without frame marks
// counts none.
bool g_frame_begun_at_swap = false;
uint32_t g_not_drawn_swaps = 0;
// Read by netplay's statistics on the game thread, written by the swap.
std::atomic<uint32_t> g_marked_presents{0};
std::atomic<uint32_t> g_marked_not_drawn{0};
std::atomic<uint32_t> g_all_strays{0};

bool DrawUnseen() {
    // Read once, at first use; a later change of the switch has no effect.
    static const bool unseen = switchValue("DRAW_UNSEEN") != nullptr;
    return unseen;
}

} // namespace

void BeginFrame(bool not_drawn) {
    Guard guard(*gpu::D3DLock());
    if (g_stray_draws != 0) {
        LOG_FIRST_FEW(4, 1, "d3d: %u draws and clears came between a swap and the next frame's top",
                      g_stray_draws);
    }
    g_stray_draws = 0;
    // Stored before the begun flag, so a reader without the lock that sees the new frame begun
    // also sees its kind.
    g_frame_not_drawn.store(not_drawn);
    g_frame_begun.store(true);
}

void WaitUntilIdle() {
    Guard guard(*gpu::D3DLock());
    if (gpu::Backend* renderer = gpu::Renderer()) {
        renderer->BlockUntilIdle();
    }
}

bool FrameNotDrawn() {
    return g_frame_not_drawn.load();
}

bool InFrameNotDrawn() {
    return g_frame_begun.load() && g_frame_not_drawn.load();
}

bool PictureAllowed() {
    return !InFrameNotDrawn() || DrawUnseen();
}

bool DrawAllowed() {
    if (!PictureAllowed()) {
        return false;
    }
    if (!g_frame_begun.load() && g_frame_begun_at_swap) {
        ++g_stray_draws;
        g_all_strays.fetch_add(1);
    }
    return true;
}

void FrameSwapped() {
    // The not-drawn mark is left as it is: FrameNotDrawn keeps its answer until the next
    // BeginFrame, while InFrameNotDrawn turns false.
    g_frame_begun_at_swap = g_frame_begun.exchange(false);
    g_stray_draws = 0;
}

uint32_t SwapsSinceStart() {
    return g_swaps_since_start.load();
}

uint32_t CountSwap() {
    return g_swaps_since_start.fetch_add(1) + 1;
}

bool NotDrawnSwap() {
    if (g_frame_begun.load()) {
        g_marked_not_drawn.fetch_add(1);
    }
    // True on the 8th, 16th and so on; a drawn swap starts the run again.
    return ++g_not_drawn_swaps % 8 == 0;
}

void DrawnSwap(bool presented) {
    if (presented && g_frame_begun.load()) {
        g_marked_presents.fetch_add(1);
    }
    g_not_drawn_swaps = 0;
}

MarkedSwaps CountedSwaps() {
    // Three separate loads, so a swap in between may show in one count and not another.
    return {g_marked_presents.load(), g_marked_not_drawn.load(), g_all_strays.load()};
}

} // namespace d3d
