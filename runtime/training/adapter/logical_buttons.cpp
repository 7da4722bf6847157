/*
 * Collects the bits that a game's button map in guest memory assigns to chosen pad codes, by
 * scanning the entries and combining the words of those that match. StartBackBits is the same scan
 * with a log line.
 */
#include "runtime/training/adapter/logical_buttons.h"

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace adapter {

uint32_t LogicalBits(const ButtonMap& buttons, uint32_t a, uint32_t b) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < buttons.count; ++i) {
        const uint32_t kind = guest::ReadOr<uint32_t>(buttons.map + 8 * i);
        const uint32_t code = guest::ReadOr<uint32_t>(buttons.map + 8 * i + 4);
        // Two parallel tables share one index: entry 2 has its kind at map + 16, its code at map +
        // 20 and its bits at bits + 24.
        if (kind == 0 && (code == a || code == b)) {
            mask |= guest::ReadOr<uint32_t>(buttons.bits + 12 * i);
        }
    }
    return mask;
}

uint32_t StartBackBits(const ButtonMap& buttons, uint32_t pad_start, uint32_t pad_back) {
    const uint32_t mask = LogicalBits(buttons, pad_start, pad_back);
    logMessage(1, "netplay: START and BACK are logical bits %08X, kept out of matches", mask);
    return mask;
}

} // namespace adapter
