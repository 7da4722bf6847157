#pragma once

// The sparring mode's store between frames: 16 bytes of guest memory (each player's last health
// as a float, then each player's count of unchanged frames), made once at the first game frame
// that can have it and kept for the process. It is ordinary tracked guest memory, so a rollback
// brings the counts back together with the health values they describe.

#include <cstdint>

namespace sparring {

inline constexpr uint32_t GUEST_BLOCK_BYTES = 16;

// Registers EnsureGuestBlock with the frame-start list; once, from the edition's initialisation,
// ahead of the sparring frame callback.
void InitGuestBlock();
// Makes the block when there is none yet (frame start).
void EnsureGuestBlock(uint64_t frame);
// The block's guest address, 0 while there is none.
uint32_t GuestBlockAddress();

} // namespace sparring
