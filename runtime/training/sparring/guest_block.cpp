#include "runtime/training/sparring/guest_block.h"

#include <atomic>

#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace sparring {
namespace {

// Host memory, outside rollback: only EnsureGuestBlock writes it.
uint32_t g_block = 0;

} // namespace

void InitGuestBlock() {
    hooks::AddFrameStart(&EnsureGuestBlock);
}

void EnsureGuestBlock(uint64_t) {
    if (g_block != 0) {
        return;
    }
    // Made outside the journal: a rollback of this frame must not free a block whose address the
    // runtime keeps.
    uint32_t block = 0;
    {
        const journal::Unjournaled off;
        block = memory::AllocateContiguous(GUEST_BLOCK_BYTES, 0, 0xFFFFFFFF, 16);
    }
    if (block == 0) {
        LOG_FIRST_FEW(1, 3, "sparring: no guest memory for the sparring block; trying every frame");
        return;
    }
    guest::FillBytes(block, 0, GUEST_BLOCK_BYTES);
    g_block = block;
}

uint32_t GuestBlockAddress() {
    return g_block;
}

} // namespace sparring
