/*
 * Runs a guest completion routine on behalf of the kernel export installed by Register. The
 * dispatcher reads the status block, translates its status through ErrorOfStatus and calls the
 * routine synchronously on the same context. A null routine or block is skipped quietly, an
 * uncommitted block with a log line, and the export returns 0 in every case.
 */
#include "runtime/training/completion/completion_routines.h"

#include <atomic>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace completion {

namespace {

struct StatusError {
    uint32_t status;
    uint32_t error;
};

// Searched from the front for an exact match, so the order is free but a repeated status would
// never reach its second entry.
constexpr StatusError STATUS_ERRORS[] = {
    {0x80000006, 18},  {0xC0000002, 120},  {0xC0000008, 6},   {0xC000000D, 87},  {0xC000000F, 2},
    {0xC0000034, 2},   {0xC0000011, 38},   {0xC0000017, 8},   {0xC0000022, 5},   {0xC00000BA, 5},
    {0xC0000121, 5},   {0xC0000023, 122},  {0xC0000033, 123}, {0xC0000035, 183}, {0xC000003A, 3},
    {0xC000007F, 112}, {0xC000009D, 1167}, {0xC00000BB, 50},  {0xC0000103, 267}, {0xC0000120, 995},
};
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t STATUS_BLOCK_BYTES = 8; // {status, byte count}

std::atomic<uint32_t> g_uncommitted_blocks{0};

// (routine, status block, reserved): stdcall; the export dispatcher pops the three words.
void dispatch(X86Context& context, uint8_t*) {
    const uint32_t routine = guest::Arg(context, 0);
    const uint32_t block = guest::Arg(context, 1);
    if (routine != 0 && block != 0) {
        // Checked over all 8 bytes before either word is read; the counter limits the log to the
        // first four such blocks.
        if (!memory::IsCommitted(block, STATUS_BLOCK_BYTES)) {
            const uint32_t seen = g_uncommitted_blocks.fetch_add(1) + 1;
            if (seen <= 4) {
                logMessage(3,
                           "kernel: completion routine %08X not run, its status block %08X is "
                           "not committed (%u times)",
                           routine, block, seen);
            }
        } else {
            const uint32_t status = guest::ReadOr<uint32_t>(block);
            // The top bit marks a failure, and the byte count is then passed as 0. Status
            // 0x80000006 gives the arguments 18, 0 and the block address.
            const bool failed = static_cast<int32_t>(status) < 0;
            const uint32_t args[3] = {ErrorOfStatus(status),
                                      failed ? 0u : guest::ReadOr<uint32_t>(block + 4), block};
            X86Context::callGuest(context, routine, args, 3);
        }
    }
    context.eax = 0;
}

} // namespace

uint32_t ErrorOfStatus(uint32_t status) {
    // Non-negative statuses other than 0 also count as success: 0x00000103 gives 0.
    if (static_cast<int32_t>(status) >= 0) {
        return 0;
    }
    for (const StatusError& entry : STATUS_ERRORS) {
        if (entry.status == status) {
            return entry.error;
        }
    }
    return ERROR_GEN_FAILURE;
}

void Register() {
    kernel::registerKernelExport(DISPATCHER_ORDINAL, {"NtUserIoApcDispatcher", dispatch,
                                                      kernel::CallingConvention::Stdcall, 3, 0});
}

} // namespace completion
