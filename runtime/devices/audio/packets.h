#pragma once

// The completion of stream packets. Under the DirectSound lock.

#include <cstdint>

#include "runtime/devices/audio/voice.h"

namespace dsound {

// Reports one packet as done: completed size and status words, then the stream's callback
// (queued for later) or the packet's event.
void CompletePacket(Voice& voice, const Packet& packet, uint32_t status);

// Completes every queued packet as flushed and moves the voice's queued callbacks to the calling
// thread's pending list.
void FlushStream(Voice& voice);

} // namespace dsound
