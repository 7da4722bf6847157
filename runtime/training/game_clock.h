#pragma once

// The frame-locked game clock: while it runs, the thread that started it (the game's main guest
// thread) reads guest time from the simulated frame number, 60 frames a second from a base, so
// both players' games and a frame run again read the same times at the same frame. Every other
// thread keeps real time.

#include <cstdint>

namespace gclock {

// The calling thread becomes the clock thread; a base of 0 is now. Starting again re-bases.
void Start(uint32_t frame, uint64_t base);
// The frame being simulated; restarts the reads of the frame. Only while running.
void Resync(uint32_t frame);
// Back to the kernel's own time. Only while running.
void Stop();
// The time source: base + n µs + frames / 60 s for the n-th read of a frame on the clock thread,
// never reaching the next frame's first time; the kernel's time elsewhere.
uint64_t Now();
bool Active();

} // namespace gclock
