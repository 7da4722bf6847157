#pragma once

// Edition B's host hooks outside the graphics layer: the index gather's scratch, the per-frame
// device word and the timed frame capture.

#include <cstdint>

namespace edition_b {

inline constexpr uint32_t DEVICE_WORD = 0x001E0930; // the graphics device record's address
inline constexpr uint32_t DEVICE_FRAME_WORD = 0x211C;
inline constexpr uint32_t DEVICE_FRAME_VALUE = 17;
inline constexpr uint32_t NON_INDEXED_DRAW = 0x001D43C0;
inline constexpr uint32_t INDEX_SCRATCH_FLOOR = 65536;
inline constexpr uint64_t INDEX_GATHER_CAP = 64ull << 20;

// The index gather's scratch block: its guest address (0 until the first draw) and size.
uint32_t IndexScratch();
uint32_t IndexScratchBytes();
// How many indexed draws were skipped for memory they could not read or a size past the cap.
uint64_t SkippedIndexedDraws();

// Frame start: the device word the game expects every frame.
void KeepDeviceWord(uint64_t frame);

// The delay of TQKO_CAPTURE's text in seconds, -1 when unset or not a number.
double ParseCaptureDelay(const char* text);

} // namespace edition_b

namespace capture {

// Frame start: once the delay has passed since the first fight setup, asks the renderer for one
// capture.
void OnFrame(uint64_t frame);

} // namespace capture
