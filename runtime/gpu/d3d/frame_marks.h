#pragma once

// The frame marks through which rollback netplay tells the graphics layer whether a simulated
// frame is drawn, and the rule every clear and draw applies from them.

#include <cstdint>

namespace d3d {

// At the top of every simulated frame; not_drawn for frames simulated but not shown.
void BeginFrame(bool not_drawn);
// Waits until the renderer has finished all recorded work.
void WaitUntilIdle();

// A clear or draw: false when it is skipped (a frame begun and not drawn, without
// XBE_DRAW_UNSEEN); a stray one (after a swap, before the next mark) is counted and made.
bool DrawAllowed();
// The user picture's rule: the same skip, no stray counting.
bool PictureAllowed();
// The last frame mark said not drawn (the swap neither presents nor paces then).
bool FrameNotDrawn();
// A frame has begun and is not drawn (the read-back paths only log then).
bool InFrameNotDrawn();

// The swap's part: the marks as the swap found them, then cleared; strays reset.
void FrameSwapped();
uint32_t SwapsSinceStart();
uint32_t CountSwap();
// Counts a swap of a frame not drawn; true every 8th one in a row (the swap then flushes).
bool NotDrawnSwap();
// Counts a swap of a drawn frame; `presented` when it went to the renderer.
void DrawnSwap(bool presented);

// The swaps of frames netplay marked since the process started: those presented, and those of
// frames not drawn (swaps without a frame mark count in neither); and every stray draw or clear.
struct MarkedSwaps {
    uint32_t presented = 0;
    uint32_t notDrawn = 0;
    uint32_t strays = 0;
};
MarkedSwaps CountedSwaps();

} // namespace d3d
