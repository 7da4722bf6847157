// Hooks on one sound buffer: they change the voice's fields under the DirectSound lock and the
// mixer turns those into sound.

#include <algorithm>
#include <cmath>

#include "runtime/devices/audio/create_buffer.h"
#include "runtime/devices/audio/engine.h"
#include "runtime/devices/audio/hooks.h"
#include "runtime/devices/audio/packets.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/devices/audio/voice_journal.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace dsound {

namespace {

// Limits how many entries are read from a count that the game supplies.
constexpr uint32_t MAX_NOTIFICATIONS = 64;

// The common frame of a buffer hook: the lock, the voice of the first argument (0x80004005 when
// none), the thread marks, the journal for hooks that change the voice, and the result.
template <typename Body>
void BufferHook(X86Context& context, uint32_t popped_args, bool journaled, Body body) {
    // This result stands when the first argument names no known voice, because the body is then
    // not run.
    uint32_t result = DSERR_GENERIC;
    {
        // The lock is released at the end of this block, before the guest registers and stack are
        // changed by the return.
        Guard lock(Lock());
        const uint32_t address = guest::Arg(context, 0);
        if (Voice* voice = FindVoice(address)) {
            voice->NoteThread(CurrentThreadId());
            // The journal call comes before the body, while the voice still has its old fields.
            if (journaled) {
                JournalVoice(address);
            }
            result = body(*voice);
        }
    }
    guest::Return(context, result, popped_args);
}

// The position in whole frames, with the fraction dropped; a position of zero or below counts as
// 0.
int64_t WholePosition(const Voice& voice) {
    return voice.position > 0 ? static_cast<int64_t>(voice.position) : 0;
}

// Signals the entries registered with the special stop offset instead of a byte offset. Stop calls
// it under the lock, before the voice is marked as not playing.
void SignalStopEvents(const Voice& voice) {
    for (const Notification& entry : voice.notifications) {
        if (entry.offset == NOTIFY_AT_STOP) {
            SignalGuestEvent(entry.event);
        }
    }
}

uint32_t Stop(Voice& voice) {
    // Stop events fire on the change from playing to stopped, so a second stop in a row signals
    // nothing. The position is left where it was.
    if (voice.playing) {
        SignalStopEvents(voice);
    }
    voice.playing = 0;
    return DS_OK;
}

} // namespace

// Needs no BufferHook, as there is no voice yet; CreateBuffer takes the lock itself.
void HookCreateBuffer(X86Context& context, uint8_t*) {
    const uint32_t result = CreateBuffer(guest::Arg(context, 0), guest::Arg(context, 1));
    guest::Return(context, result, 2);
}

// The method form has the same descriptor and output pointer one argument later. Argument 0 is not
// used, and four arguments are popped.
void HookCreateBufferMethod(X86Context& context, uint8_t*) {
    const uint32_t result = CreateBuffer(guest::Arg(context, 1), guest::Arg(context, 2));
    guest::Return(context, result, 4);
}

void HookBufferRelease(X86Context& context, uint8_t*) {
    BufferHook(context, 1, true, [](Voice& voice) -> uint32_t {
        const uint32_t before = voice.refCount;
        voice.refCount -= 1;
        // With a count of 2 the call returns 1 and the voice lives on. A count of 1 falls through
        // to destruction, and so does 0, which wraps to 0xFFFFFFFF and is negative when read as
        // signed.
        if (before != 1 && static_cast<int32_t>(voice.refCount) >= 0) {
            return voice.refCount;
        }
        // The address is copied first because the voice reference must not be used after
        // EraseVoice.
        const uint32_t address = voice.address;
        // Only memory the runtime allocated is freed here; data the game supplied through
        // HookBufferSetData is not in ownedData.
        if (voice.ownedData != 0) {
            memory::FreeContiguous(voice.ownedData);
        }
        EraseVoice(address);
        memory::FreeSystem(address);
        return 0;
    });
}

// The three ignored hooks change no playback field, but still pop the right number of arguments
// and answer with an error for an unknown buffer. The digit counts the arguments after the buffer
// object, so the popped total is one higher.
void HookBufferIgnored1(X86Context& context, uint8_t*) {
    BufferHook(context, 2, false, [](Voice&) { return DS_OK; });
}
void HookBufferIgnored2(X86Context& context, uint8_t*) {
    BufferHook(context, 3, false, [](Voice&) { return DS_OK; });
}
void HookBufferIgnored4(X86Context& context, uint8_t*) {
    BufferHook(context, 5, false, [](Voice&) { return DS_OK; });
}

void HookBufferSetData(X86Context& context, uint8_t*) {
    const uint32_t data = guest::Arg(context, 1);
    const uint32_t bytes = guest::Arg(context, 2);
    BufferHook(context, 3, true, [&](Voice& voice) -> uint32_t {
        if (TraceOn()) {
            logMessage(4, "dsound: buffer %08X data %08X, %u bytes", voice.address, data, bytes);
        }
        // Setting the same data and size again changes nothing, so the position, the regions and
        // the decoded blocks survive.
        if (data == voice.dataAddress && bytes == voice.bufferBytes) {
            return DS_OK;
        }
        // The old block is freed unless the game passes that same block back with a new size; in
        // that case it stays owned.
        if (voice.ownedData != 0 && data != voice.ownedData) {
            memory::FreeContiguous(voice.ownedData);
            voice.ownedData = 0;
        }
        voice.dataAddress = data;
        uint32_t result = DS_OK;
        uint32_t kept = bytes;
        // A null address with a size asks the runtime for memory. The block is recorded in
        // ownedData so that a later SetData or the last release frees it.
        if (data == 0 && bytes != 0) {
            const uint32_t owned = memory::AllocateContiguous(bytes, 0, 0xFFFFFFFF, 4);
            if (owned == 0) {
                LOG_FIRST_FEW(8, 3, "dsound: no guest memory for %u bytes of buffer data", bytes);
                // After a failed allocation the voice is left with no data and zero lengths, so
                // nothing refers to the block freed above.
                kept = 0;
                result = DSERR_OUTOFMEMORY;
            }
            voice.dataAddress = voice.ownedData = owned;
        }
        // New data resets the play and loop regions to the whole buffer and playback to its start.
        voice.bufferBytes = voice.playLength = voice.loopLength = kept;
        voice.playStart = voice.loopStart = 0;
        voice.position = 0;
        voice.notifyCursor = 0;
        // Blocks decoded from the previous data must not be used for the new data.
        voice.ForgetDecodedBlocks();
        return result;
    });
}

void HookBufferPlay(X86Context& context, uint8_t*) {
    // Bit 0 loops, bit 1 restarts from the beginning and bit 2 holds the voice for
    // synchronisation. Flags 3, for example, play from the start and loop.
    const uint32_t flags = guest::Arg(context, 3);
    BufferHook(context, 4, true, [&](Voice& voice) {
        if (TraceOn()) {
            logMessage(
                4, "dsound: buffer %08X plays: flags %X, %u bytes from %u, tag %X, %u Hz, %u ch",
                voice.address, flags, voice.playLength, voice.playStart, voice.formatTag,
                voice.sampleRate, voice.channels);
        }
        voice.lastGainsValid = 0;
        const bool from_start = (flags & 2) != 0;
        if (from_start) {
            voice.position = 0;
        }
        // The notification cursor goes one frame before the position, so a play from the start
        // sets it to -1. A voice that is already playing and is not restarted keeps its cursor, so
        // its progress through the notifications is not disturbed.
        if (!voice.playing || from_start) {
            voice.notifyCursor = WholePosition(voice) - 1;
        }
        voice.playing = 1;
        // Both marks are replaced on each play call, so a call without bit 0 ends looping even
        // while the voice plays.
        voice.looping = (flags & 1) ? 1 : 0;
        voice.heldForSync = (flags & 4) ? 1 : 0;
        return DS_OK;
    });
}

void HookBufferStop(X86Context& context, uint8_t*) {
    BufferHook(context, 1, true, [](Voice& voice) {
        if (TraceOn()) {
            logMessage(4, "dsound: buffer %08X stops", voice.address);
        }
        return Stop(voice);
    });
}

// The time arguments are popped but not read: the voice stops at once, as in HookBufferStop.
void HookBufferStopWithTime(X86Context& context, uint8_t*) {
    BufferHook(context, 4, true, [](Voice& voice) { return Stop(voice); });
}

void HookBufferNotifications(X86Context& context, uint8_t*) {
    const uint32_t count = guest::Arg(context, 1);
    const uint32_t array = guest::Arg(context, 2);
    BufferHook(context, 3, true, [&](Voice& voice) -> uint32_t {
        // A count without an array is refused before the old list is cleared. A count of 0 is
        // valid and removes all notifications.
        if (count != 0 && array == 0) {
            return DSERR_INVALIDCALL;
        }
        voice.notifications.clear();
        for (uint32_t k = 0; k < std::min(count, MAX_NOTIFICATIONS); ++k) {
            // Each guest entry is 8 bytes: the byte offset, then the event.
            const Notification entry{guest::ReadOr<uint32_t>(array + 8 * k),
                                     guest::ReadOr<uint32_t>(array + 8 * k + 4)};
            // An offset must lie inside the buffer, so one equal to its size is refused; the stop
            // marker is exempt.
            if (entry.offset != NOTIFY_AT_STOP && entry.offset >= voice.bufferBytes) {
                return DSERR_INVALIDCALL;
            }
            voice.notifications.push_back(entry);
        }
        // The cursor starts at the current position, not one frame before it as in HookBufferPlay.
        voice.notifyCursor = WholePosition(voice);
        return DS_OK;
    });
}

void HookBufferPause(X86Context& context, uint8_t*) {
    const uint32_t mode = guest::Arg(context, 1);
    BufferHook(context, 2, true, [&](Voice& voice) {
        // The two marks exclude each other: mode 1 pauses, mode 2 holds for synchronisation, and
        // any other mode clears both.
        voice.paused = mode == 1 ? 1 : 0;
        voice.heldForSync = mode == 2 ? 1 : 0;
        return DS_OK;
    });
}

void HookBufferPlayRegion(X86Context& context, uint8_t*) {
    const uint32_t start = guest::Arg(context, 1);
    const uint32_t length = guest::Arg(context, 2);
    BufferHook(context, 3, true, [&](Voice& voice) {
        // The subtraction avoids overflow. With a 1000-byte buffer, start 900 and length
        // 0xFFFFFFF0, the sum would wrap to 884 and pass, while here the length is compared with
        // 100 and refused.
        if (start > voice.bufferBytes || length > voice.bufferBytes - start) {
            return DSERR_INVALIDCALL;
        }
        voice.playStart = start;
        // A length of 0 means the rest of the buffer after the start.
        voice.playLength = length != 0 ? length : voice.bufferBytes - start;
        // The loop start counts from the start of the play region, so a new play region resets the
        // loop to cover all of it.
        voice.loopStart = 0;
        voice.loopLength = voice.playLength;
        voice.position = 0;
        voice.notifyCursor = 0;
        voice.ForgetDecodedBlocks();
        return DS_OK;
    });
}

void HookBufferLoopRegion(X86Context& context, uint8_t*) {
    const uint32_t start = guest::Arg(context, 1);
    const uint32_t length = guest::Arg(context, 2);
    BufferHook(context, 3, true, [&](Voice& voice) {
        // Checked against the play length, not the buffer size, because the loop region lies
        // within the play region. A length of 0 takes the rest of that region.
        if (start > voice.playLength || length > voice.playLength - start) {
            return DSERR_INVALIDCALL;
        }
        voice.loopStart = start;
        voice.loopLength = length != 0 ? length : voice.playLength - start;
        return DS_OK;
    });
}

void HookBufferStatus(X86Context& context, uint8_t*) {
    const uint32_t out = guest::Arg(context, 1);
    BufferHook(context, 2, false, [&](Voice& voice) {
        // Bit 0 means playing and bit 2 looping, so a looping voice answers 5. A stopped voice
        // answers 0 even if its looping mark is still set.
        guest::Write32(out, voice.playing ? 1u | (voice.looping ? 4u : 0u) : 0u);
        return DS_OK;
    });
}

void HookBufferCursors(X86Context& context, uint8_t*) {
    const uint32_t play_out = guest::Arg(context, 1);
    const uint32_t write_out = guest::Arg(context, 2);
    BufferHook(context, 3, false, [&](Voice& voice) {
        // The voice counts frames while the game expects bytes. For ADPCM the play cursor is
        // rounded down to a whole block; otherwise it is frames times the block alignment.
        const auto p = static_cast<uint32_t>(WholePosition(voice));
        const bool adpcm = voice.formatTag == FORMAT_XBOX_ADPCM;
        const uint32_t play = adpcm ? p / ADPCM_BLOCK_FRAMES * ADPCM_BLOCK_BYTES * voice.channels
                                    : p * voice.blockAlign;
        // The write cursor runs four ADPCM blocks per channel, or 256 frames, ahead of the play
        // cursor and wraps at the play length. At frame 1000 with 4-byte frames and a play length
        // of 4800, play is 4000 and write is (4000 + 1024) % 4800 = 224. An empty region answers
        // 0, which avoids a division by zero.
        const uint32_t ahead =
            adpcm ? 4 * ADPCM_BLOCK_BYTES * voice.channels : 256u * voice.blockAlign;
        const uint32_t write = voice.playLength != 0 ? (play + ahead) % voice.playLength : 0;
        // Either output pointer may be null when the game wants one cursor.
        if (play_out != 0) {
            guest::Write32(play_out, play);
        }
        if (write_out != 0) {
            guest::Write32(write_out, write);
        }
        return DS_OK;
    });
}

void HookBufferSetCursor(X86Context& context, uint8_t*) {
    const uint32_t offset = guest::Arg(context, 1);
    BufferHook(context, 2, true, [&](Voice& voice) {
        // The reverse of the conversion in HookBufferCursors, rounded down to a whole block or
        // frame: byte 4002 with 4-byte frames becomes frame 1000. The max prevents a division by
        // zero when no block alignment is set.
        const uint32_t frames =
            voice.formatTag == FORMAT_XBOX_ADPCM
                ? offset / (ADPCM_BLOCK_BYTES * voice.channels) * ADPCM_BLOCK_FRAMES
                : offset / std::max<uint32_t>(voice.blockAlign, 1);
        voice.position = frames;
        voice.notifyCursor = frames;
        return DS_OK;
    });
}

// The buffer as a ring of its bytes. Both parts stay inside the buffer: a length beyond the
// buffer is cut to its size, and a buffer without data answers 0x80004005.
void HookBufferLock(X86Context& context, uint8_t*) {
    const uint32_t offset = guest::Arg(context, 1);
    const uint32_t count = guest::Arg(context, 2);
    const uint32_t address1 = guest::Arg(context, 3);
    const uint32_t length1 = guest::Arg(context, 4);
    const uint32_t address2 = guest::Arg(context, 5);
    const uint32_t length2 = guest::Arg(context, 6);
    const uint32_t flags = guest::Arg(context, 7);
    BufferHook(context, 8, false, [&](Voice& voice) -> uint32_t {
        const uint32_t size = voice.bufferBytes;
        // Besides refusing a buffer without data, this keeps the modulo below from dividing by
        // zero.
        if (size == 0 || voice.dataAddress == 0) {
            return DSERR_GENERIC;
        }
        // Flag 1 locks the whole buffer and ignores the count.
        const uint32_t total = std::min((flags & 1) ? size : count, size);
        const uint32_t start = offset % size;
        // The first part runs up to the buffer's end and the second continues at its start. With
        // size 1000, offset 900 and count 300, the parts are 100 bytes at 900 and 200 bytes at 0.
        const uint32_t first = std::min(size - start, total);
        guest::Write32(address1, voice.dataAddress + start);
        guest::Write32(length1, first);
        // The second pair of outputs is optional. When the range does not wrap, the second address
        // is 0 and its length is 0.
        if (address2 != 0) {
            guest::Write32(address2, size - start < total ? voice.dataAddress : 0);
        }
        if (length2 != 0) {
            guest::Write32(length2, total - first);
        }
        return DS_OK;
    });
}

void HookBufferVolume(X86Context& context, uint8_t*) {
    // Read as signed, so the guest value 0xFFFFFC18 is -1000.
    const auto volume = static_cast<int32_t>(guest::Arg(context, 1));
    BufferHook(context, 2, true, [&](Voice& voice) {
        voice.volumeGain = VolumeToGain(volume);
        return DS_OK;
    });
}

void HookBufferFrequency(X86Context& context, uint8_t*) {
    const uint32_t hz = guest::Arg(context, 1);
    BufferHook(context, 2, true, [&](Voice& voice) {
        voice.frequency = hz;
        return DS_OK;
    });
}

void HookBufferHeadroom(X86Context& context, uint8_t*) {
    const uint32_t headroom = guest::Arg(context, 1);
    BufferHook(context, 2, true, [&](Voice& voice) {
        // Headroom is an attenuation in hundredths of a decibel: 600 gives about 0.5 and 2000
        // gives 0.1. From 10000 upward the gain is exactly 0. The value is converted to float
        // before the minus sign, because negating it as unsigned would wrap.
        voice.headroomGain =
            headroom > 9999 ? 0.0f : std::pow(10.0f, -static_cast<float>(headroom) / 2000.0f);
        return DS_OK;
    });
}

void HookBufferMixbinVolumes(X86Context& context, uint8_t*) {
    const uint32_t list = guest::Arg(context, 1);
    BufferHook(context, 2, true, [&](Voice& voice) {
        ReadMixbinVolumes(voice, list);
        return DS_OK;
    });
}

void HookBufferMixbins(X86Context& context, uint8_t*) {
    const uint32_t list = guest::Arg(context, 1);
    BufferHook(context, 2, true, [&](Voice& voice) {
        ReadMixbins(voice, list);
        return DS_OK;
    });
}

// The last argument is popped but not read, so the new distance is stored at once.
// HookBufferMinDistance works the same way.
void HookBufferMaxDistance(X86Context& context, uint8_t*) {
    const float distance = guest::ArgFloat(context, 1);
    BufferHook(context, 3, true, [&](Voice& voice) {
        voice.maxDistance = distance;
        return DS_OK;
    });
}

void HookBufferMinDistance(X86Context& context, uint8_t*) {
    const float distance = guest::ArgFloat(context, 1);
    BufferHook(context, 3, true, [&](Voice& voice) {
        voice.minDistance = distance;
        return DS_OK;
    });
}

void HookBufferPosition(X86Context& context, uint8_t*) {
    // The coordinates are read from the guest's arguments before the lock is taken, then copied
    // together so that a holder of the lock never sees a half-updated position.
    const float position[3] = {guest::ArgFloat(context, 1), guest::ArgFloat(context, 2),
                               guest::ArgFloat(context, 3)};
    BufferHook(context, 5, true, [&](Voice& voice) {
        std::copy(position, position + 3, voice.position3D);
        return DS_OK;
    });
}

void HookBuffer3DParameters(X86Context& context, uint8_t*) {
    const uint32_t record = guest::Arg(context, 1);
    BufferHook(context, 3, true, [&](Voice& voice) {
        // The position is at offsets 4, 8 and 12 of the record. The fields from 16 to 51 are
        // skipped, as the voice takes just the distances and the mode from the rest.
        for (uint32_t k = 0; k < 3; ++k) {
            voice.position3D[k] = guest::ReadOr<float>(record + 4 + 4 * k);
        }
        voice.minDistance = guest::ReadOr<float>(record + 52);
        voice.maxDistance = guest::ReadOr<float>(record + 56);
        voice.mode3D = guest::ReadOr<uint32_t>(record + 60);
        return DS_OK;
    });
}

void HookBufferRolloffCurve(X86Context& context, uint8_t*) {
    const uint32_t points = guest::Arg(context, 1);
    const uint32_t count = guest::Arg(context, 2);
    BufferHook(context, 4, true, [&](Voice& voice) {
        // The old curve is dropped in any case, so a null pointer or a count of 0 leaves the voice
        // without one. Points past MAX_ROLLOFF_POINTS are ignored.
        voice.rolloffCurve.clear();
        if (points != 0) {
            for (uint32_t k = 0; k < std::min(count, MAX_ROLLOFF_POINTS); ++k) {
                voice.rolloffCurve.push_back(guest::ReadOr<float>(points + 4 * k));
            }
        }
        return DS_OK;
    });
}

void HookBufferFormat(X86Context& context, uint8_t*) {
    const uint32_t record = guest::Arg(context, 1);
    BufferHook(context, 2, true, [&](Voice& voice) {
        // A null record keeps the current format but still resets the frequency and the decoded
        // blocks.
        if (record != 0) {
            ReadFormat(voice, record);
        }
        // A rate set through HookBufferFrequency does not outlast a format change.
        voice.frequency = 0;
        voice.ForgetDecodedBlocks();
        return DS_OK;
    });
}

} // namespace dsound
