/*
 * Builds one line for both players in a fixed buffer, with a callback writing each player's part
 * behind a prefix; a negative result from either stops the line there.
 */
#include "runtime/training/adapter/player_text.h"

#include <algorithm>
#include <cstdio>

namespace adapter {

void DescribePlayers(char* text, size_t size, PlayerPart part) {
    if (size == 0) {
        return;
    }
    text[0] = '\0';
    size_t used = 0;
    const auto add = [&](int written) {
        if (written < 0) {
            return false;
        }
        // snprintf returns the length it wanted, so the position is clamped to the terminator:
        // with size 16, used 10 and 20 wanted, used becomes 15.
        used = std::min(used + static_cast<size_t>(written), size - 1);
        return true;
    };
    for (uint32_t player = 0; player < 2; ++player) {
        if (used >= size - 1 && player > 0) {
            return;
        }
        const char* prefix = player == 0 ? "" : ", ";
        if (!add(std::snprintf(text + used, size - used, "%sP%u ", prefix, player + 1)) ||
            !add(part(text + used, size - used, player))) {
            return;
        }
    }
}

} // namespace adapter
