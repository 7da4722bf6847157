// A new buffer voice from the game's buffer descriptor.

#include "runtime/devices/audio/create_buffer.h"

#include "runtime/devices/audio/engine.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace dsound {

namespace {

constexpr uint32_t BUFFER_OBJECT_BYTES = 64;

} // namespace

uint32_t CreateBuffer(uint32_t descriptor_address, uint32_t out_address) {
    // Taken here because the two creation hooks call this function without going through
    // BufferHook.
    Guard lock(Lock());
    Start();
    // Both guest allocations come before the voice is made, so a failure leaves no voice behind
    // and has at most this object to free.
    const uint32_t object = memory::AllocateSystem(BUFFER_OBJECT_BYTES, 16);
    if (object == 0) {
        LOG_FIRST_FEW(8, 3, "dsound: no guest memory for a buffer object");
        guest::Write32(out_address, 0);
        return DSERR_OUTOFMEMORY;
    }
    const uint32_t flags = guest::ReadOr<uint32_t>(descriptor_address + 4);
    const uint32_t bytes = guest::ReadOr<uint32_t>(descriptor_address + 8);
    const uint32_t format_address = guest::ReadOr<uint32_t>(descriptor_address + 12);
    const uint32_t mixbin_address = guest::ReadOr<uint32_t>(descriptor_address + 16);
    uint32_t data = 0;
    if (bytes != 0) {
        data = memory::AllocateContiguous(bytes, 0, 0xFFFFFFFF, 4);
        if (data == 0) {
            LOG_FIRST_FEW(8, 3, "dsound: no guest memory for %u bytes of buffer data", bytes);
            // The object has no voice yet, so no later release could free it.
            memory::FreeSystem(object);
            guest::Write32(out_address, 0);
            return DSERR_OUTOFMEMORY;
        }
    }
    // Journal first, then change, in the same order as in BufferHook.
    JournalVoice(object);
    Voice& voice = FindOrCreateVoice(object);
    voice.address = object;
    voice.NoteThread(CurrentThreadId());
    if (format_address != 0) {
        ReadFormat(voice, format_address);
    }
    // A null or empty list leaves the count at 0.
    voice.mixbinCount = 0;
    if (mixbin_address != 0 && guest::ReadOr<uint32_t>(mixbin_address) != 0) {
        ReadMixbins(voice, mixbin_address);
    }
    if (TraceOn()) {
        logMessage(4, "dsound: buffer %08X made: %u bytes, tag %X, %u Hz, %u ch, flags %X", object,
                   bytes, voice.formatTag, voice.sampleRate, voice.channels, flags);
    }
    voice.is3D = (flags & 0x10) ? 1 : 0;
    voice.headroomGain = (flags & FULL_HEADROOM_FLAGS) ? 1.0f : DEFAULT_HEADROOM_GAIN;
    if (bytes != 0) {
        // Marking the block as owned lets HookBufferSetData or the last release free it. With a
        // size of 0 the voice starts without data, and HookBufferSetData can supply it later.
        voice.ownedData = voice.dataAddress = data;
        voice.bufferBytes = voice.loopLength = voice.playLength = bytes;
    }
    // The game receives the object's address once the voice is fully set up.
    guest::Write32(out_address, object);
    return DS_OK;
}

} // namespace dsound
