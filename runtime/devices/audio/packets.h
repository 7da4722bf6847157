#pragma once

// Buffer creation and the completion of stream packets. Under the DirectSound lock.

#include <cstdint>

#include "runtime/devices/audio/voice.h"

namespace dsound {

// Creates a buffer voice from the guest descriptor and writes its object's address to
// `out_address`. DS_OK, or DSERR_OUTOFMEMORY (0 written, no voice) when guest memory for the
// object or its data cannot be had.
uint32_t CreateBuffer(uint32_t descriptor_address, uint32_t out_address);

// Reports one packet as done: completed size and status words, then the stream's callback
// (queued for later) or the packet's event.
void CompletePacket(Voice& voice, const Packet& packet, uint32_t status);

// Completes every queued packet as flushed and moves the voice's queued callbacks to the calling
// thread's pending list.
void FlushStream(Voice& voice);

} // namespace dsound
