/*
 * Holds the one listener and the mixbin headroom table, both writable through what is returned and
 * alive until the process ends.
 */
#include "runtime/devices/audio/listener.h"

#include "runtime/devices/audio/voice.h"

namespace dsound {

Listener& TheListener() {
    static auto* listener = new Listener;
    return *listener;
}

uint8_t* MixbinHeadroom() {
    static uint8_t table[MIXBINS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    return table;
}

} // namespace dsound
