/*
 * Reports finished stream packets to the guest and empties a stream's queue. Flushing sends each
 * queued packet through the same completion path as any other, then resets the voice to idle.
 * Callbacks are only queued here; whoever holds the lock runs them after releasing it.
 */
#include "runtime/devices/audio/packets.h"

#include "runtime/devices/audio/engine.h"
#include "runtime/kernel/guest_access.h"

namespace dsound {

void CompletePacket(Voice& voice, const Packet& packet, uint32_t status) {
    if (packet.completedSizeAddress != 0) {
        // Status 0 reports the full size; any other status reports only the bytes consumed so far.
        guest::Write32(packet.completedSizeAddress, status == 0 ? packet.size : packet.consumed);
    }
    if (packet.statusAddress != 0) {
        guest::Write32(packet.statusAddress, status);
    }
    if (voice.callback != 0) {
        // A callback takes precedence: the packet's context is then passed to it as an argument
        // and not signalled as an event.
        QueueCompletion(
            {voice.address, voice.callback, {voice.callbackContext, packet.context, status}});
    } else if (packet.context != 0) {
        SignalGuestEvent(packet.context);
    }
}

void FlushStream(Voice& voice) {
    std::deque<Packet> queued;
    queued.swap(voice.packets);
    for (const Packet& packet : queued) {
        CompletePacket(voice, packet, PACKET_FLUSHED);
    }
    voice.position = 0;
    // Must follow the loop, so that the callbacks just queued move along with older ones.
    MoveToPending(voice.address);
    voice.heldForSync = 0;
    if (voice.streamActive) {
        voice.paused = 0;
        voice.streamActive = 0;
        voice.finishPending = 0;
    }
}

} // namespace dsound
