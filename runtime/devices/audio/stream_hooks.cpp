// Hooks on one sound stream: a voice that plays the packets the game submits, one after
// another. Completions a hook causes (flushes) run their callbacks on the calling thread before
// the hook returns.

#include <algorithm>
#include <cmath>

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

// Guest memory for one stream object. Its address is also the key of the voice in the map.
constexpr uint32_t STREAM_OBJECT_BYTES = 128;

// The common frame of a stream hook: the lock and the voice of the first argument (0x80004005
// when none), then the calling thread's pending completions run after the lock is dropped.
template <typename Body>
void StreamHook(X86Context& context, uint32_t popped_args, Body body) {
    uint32_t result = DSERR_GENERIC;
    std::vector<Completion> pending;
    {
        Guard lock(Lock());
        if (Voice* voice = FindVoice(guest::Arg(context, 0))) {
            result = body(*voice);
        }
        // Taken under the same hold of the lock as the body, so callbacks that a flush moved to
        // this thread's list are collected even if the body erased the voice.
        pending = TakePending();
    }
    // Runs unlocked, so a guest callback may wait for another thread that needs the lock. The
    // voice is out of reach by now, which matters because HookStreamRelease may have erased it.
    RunCompletions(context, pending);
    guest::Return(context, result, popped_args);
}

void TraceFormat(const Voice& voice) {
    if (TraceOn()) {
        logMessage(4, "dsound: stream %08X format: tag %X, %u Hz, %u ch", voice.address,
                   voice.formatTag, voice.sampleRate, voice.channels);
    }
}

} // namespace

// Stream creation journals the new voice as buffer creation does, so that undoing the frame of
// a stream's creation removes the stream again instead of leaving it to play its packets twice.
void HookCreateStream(X86Context& context, uint8_t*) {
    const uint32_t descriptor = guest::Arg(context, 0);
    const uint32_t out = guest::Arg(context, 1);
    uint32_t result = DS_OK;
    {
        Guard lock(Lock());
        Start();
        const uint32_t object = memory::AllocateSystem(STREAM_OBJECT_BYTES, 16);
        if (object == 0) {
            LOG_FIRST_FEW(8, 3, "dsound: no guest memory for a stream object");
            result = DSERR_OUTOFMEMORY;
        } else {
            // The object starts with two method table addresses, which the guest uses to call the
            // stream's methods.
            guest::Write32(object, SOUND_EDITION.streamMethodTable[0]);
            guest::Write32(object + 4, SOUND_EDITION.streamMethodTable[1]);
            // Has to come before FindOrCreateVoice: the journal must see the address while it has
            // no voice yet, or undoing could not remove the stream.
            JournalVoice(object);
            Voice& voice = FindOrCreateVoice(object);
            voice.isStream = 1;
            const uint32_t flags = guest::ReadOr<uint32_t>(descriptor);
            // At least one packet is allowed, since with a limit of 0 HookStreamStatus would never
            // report room.
            voice.maxPackets = std::max<uint32_t>(guest::ReadOr<uint32_t>(descriptor + 4), 1);
            const uint32_t format = guest::ReadOr<uint32_t>(descriptor + 8);
            if (format != 0) {
                ReadFormat(voice, format);
            }
            voice.callback = guest::ReadOr<uint32_t>(descriptor + 12);
            voice.callbackContext = guest::ReadOr<uint32_t>(descriptor + 16);
            // A null list leaves the voice with no mixbins of its own, as ReadMixbins sets the
            // count to 0 first.
            ReadMixbins(voice, guest::ReadOr<uint32_t>(descriptor + 20));
            voice.is3D = (flags & 0x10) ? 1 : 0;
            voice.headroomGain = (flags & FULL_HEADROOM_FLAGS) ? 1.0f : DEFAULT_HEADROOM_GAIN;
        }
        // Stores zero when the allocation failed, so the caller gets a null stream with the error.
        guest::Write32(out, object);
    }
    guest::Return(context, result, 2);
}

// Returns the new count as the result, not a status code.
void HookStreamAddRef(X86Context& context, uint8_t*) {
    StreamHook(context, 1, [](Voice& voice) { return ++voice.refCount; });
}

void HookStreamFormat(X86Context& context, uint8_t*) {
    const uint32_t record = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        // Flushed first because the queued packets hold data in the old format and would be
        // decoded wrongly under the new one.
        FlushStream(voice);
        if (record != 0) {
            // With a null record the old format stays, but the flush and the resets around it
            // still happen.
            ReadFormat(voice, record);
        }
        TraceFormat(voice);
        // Drops a rate set through HookStreamFrequency for the previous format.
        voice.frequency = 0;
        // Cached blocks are found by address only, so one decoded with another channel count could
        // otherwise be taken for current.
        voice.ForgetDecodedBlocks();
        return DS_OK;
    });
}

// Returns the remaining count, or 0 once the stream is gone.
void HookStreamRelease(X86Context& context, uint8_t*) {
    StreamHook(context, 1, [](Voice& voice) -> uint32_t {
        const uint32_t before = voice.refCount;
        voice.refCount -= 1;
        // A count of 2 drops to 1 and returns here. A count of 1 goes on to destruction, and so
        // does 0, which wraps to FFFFFFFF and is negative as a signed number.
        if (before != 1 && static_cast<int32_t>(voice.refCount) >= 0) {
            return voice.refCount;
        }
        // Copied because the reference to the voice is dead after EraseVoice. The flush must come
        // before that, since it completes the queued packets through the voice, and the guest
        // memory goes last.
        const uint32_t address = voice.address;
        FlushStream(voice);
        EraseVoice(address);
        memory::FreeSystem(address);
        return 0;
    });
}

void HookStreamInformation(X86Context& context, uint8_t*) {
    const uint32_t out = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        // ADPCM can only be split at whole blocks, which grow with the channel count; PCM can be
        // split at any frame, so its block alignment is enough.
        const uint32_t block = voice.formatTag == FORMAT_XBOX_ADPCM
                                   ? ADPCM_BLOCK_BYTES * voice.channels
                                   : voice.blockAlign;
        guest::Write32(out, 3);
        guest::Write32(out + 4, block);
        guest::Write32(out + 8, 0);
        guest::Write32(out + 12, 0);
        return DS_OK;
    });
}

void HookStreamStatus(X86Context& context, uint8_t*) {
    const uint32_t out = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        // 1 means that another packet fits, 0 that the queue has reached its limit. With
        // maxPackets 2, the answer turns to 0 at the second queued packet.
        guest::Write32(out, voice.packets.size() < voice.maxPackets ? 1 : 0);
        return DS_OK;
    });
}

// Queues one packet of five guest words, with the consumed count starting at 0. A null packet is
// accepted and changes nothing.
void HookStreamSubmitPacket(X86Context& context, uint8_t*) {
    const uint32_t input = guest::Arg(context, 1);
    StreamHook(context, 3, [&](Voice& voice) {
        if (input == 0) {
            return DS_OK;
        }
        Packet packet{guest::ReadOr<uint32_t>(input),      guest::ReadOr<uint32_t>(input + 4),
                      guest::ReadOr<uint32_t>(input + 8),  guest::ReadOr<uint32_t>(input + 12),
                      guest::ReadOr<uint32_t>(input + 16), 0};
        // Both report words are set before the packet is queued, so the guest reads pending with
        // size 0 until CompletePacket overwrites them.
        if (packet.completedSizeAddress != 0) {
            guest::Write32(packet.completedSizeAddress, 0);
        }
        if (packet.statusAddress != 0) {
            guest::Write32(packet.statusAddress, PACKET_PENDING);
        }
        if (TraceOn()) {
            logMessage(4, "dsound: stream %08X packet %08X, %u bytes", voice.address, packet.buffer,
                       packet.size);
        }
        voice.packets.push_back(packet);
        // An idle stream starts afresh, so gains remembered from earlier playback no longer count.
        // A stream that is already active keeps them, as the new packet merely continues it.
        if (!voice.streamActive) {
            voice.lastGainsValid = 0;
        }
        voice.streamActive = 1;
        // A new packet cancels an end announced by HookStreamDiscontinuity.
        voice.finishPending = 0;
        return DS_OK;
    });
}

// Marks the end of the data. While packets are queued it only sets finishPending, so they can
// still play out; an active stream with an empty queue is reset at once, and an idle one is left
// alone.
void HookStreamDiscontinuity(X86Context& context, uint8_t*) {
    StreamHook(context, 1, [](Voice& voice) {
        if (!voice.packets.empty()) {
            voice.finishPending = 1;
        } else if (voice.streamActive) {
            FlushStream(voice);
        }
        return DS_OK;
    });
}

void HookStreamFlush(X86Context& context, uint8_t*) {
    StreamHook(context, 1, [](Voice& voice) {
        FlushStream(voice);
        return DS_OK;
    });
}

void HookStreamFlushWithTime(X86Context& context, uint8_t*) {
    const uint32_t flags = guest::Arg(context, 3);
    StreamHook(context, 4, [&](Voice& voice) {
        // Flags of 0 flush in any case; other flags flush only an active stream. Arguments 1 and 2
        // are not read, so the flush happens immediately.
        if (flags == 0 || voice.streamActive) {
            FlushStream(voice);
        }
        return DS_OK;
    });
}

void HookStreamPause(X86Context& context, uint8_t*) {
    const uint32_t mode = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        // The two flags exclude each other: mode 1 pauses, mode 2 holds the voice until
        // HookSynchronisedStart, and any other mode clears both and lets it play.
        voice.paused = mode == 1 ? 1 : 0;
        voice.heldForSync = mode == 2 ? 1 : 0;
        return DS_OK;
    });
}

void HookStreamVolume(X86Context& context, uint8_t*) {
    const auto volume = static_cast<int32_t>(guest::Arg(context, 1));
    StreamHook(context, 2, [&](Voice& voice) {
        voice.volumeGain = VolumeToGain(volume);
        return DS_OK;
    });
}

void HookStreamFrequency(X86Context& context, uint8_t*) {
    const uint32_t hz = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        // Stored as given; HookStreamFormat sets it back to 0.
        voice.frequency = hz;
        return DS_OK;
    });
}

// The digit leaves out the stream itself, so one more argument is removed than the name says.
// These three still look the voice up and return the general error when there is none.
void HookStreamIgnored1(X86Context& context, uint8_t*) {
    StreamHook(context, 2, [](Voice&) { return DS_OK; });
}
void HookStreamIgnored2(X86Context& context, uint8_t*) {
    StreamHook(context, 3, [](Voice&) { return DS_OK; });
}
void HookStreamIgnored4(X86Context& context, uint8_t*) {
    StreamHook(context, 5, [](Voice&) { return DS_OK; });
}
// Succeeds even for an address that is not a stream, and does not run pending completions.
void HookStreamIgnoredNoLookup(X86Context& context, uint8_t*) {
    guest::Return(context, DS_OK, 2);
}

void HookStreamHeadroom(X86Context& context, uint8_t*) {
    const uint32_t headroom = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        // Attenuation in hundredths of a decibel: 0 gives gain 1.0 and 600 gives about 0.501. The
        // value is unsigned, so a negative argument counts as huge and gives silence.
        voice.headroomGain =
            headroom > 9999 ? 0.0f : std::pow(10.0f, -static_cast<float>(headroom) / 2000.0f);
        return DS_OK;
    });
}

void HookStreamMixbinVolumes(X86Context& context, uint8_t*) {
    const uint32_t list = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        // Changes volumes only; the set of mixbins the voice feeds stays as HookStreamMixbins or
        // the creation left it.
        ReadMixbinVolumes(voice, list);
        return DS_OK;
    });
}

void HookStreamMixbins(X86Context& context, uint8_t*) {
    const uint32_t list = guest::Arg(context, 1);
    StreamHook(context, 2, [&](Voice& voice) {
        ReadMixbins(voice, list);
        return DS_OK;
    });
}

// The distance takes effect at once. The third argument is removed unread, as are the extra ones
// of the minimum distance and position hooks.
void HookStreamMaxDistance(X86Context& context, uint8_t*) {
    const float distance = guest::ArgFloat(context, 1);
    StreamHook(context, 3, [&](Voice& voice) {
        voice.maxDistance = distance;
        return DS_OK;
    });
}

void HookStreamMinDistance(X86Context& context, uint8_t*) {
    const float distance = guest::ArgFloat(context, 1);
    StreamHook(context, 3, [&](Voice& voice) {
        voice.minDistance = distance;
        return DS_OK;
    });
}

void HookStreamPosition(X86Context& context, uint8_t*) {
    // Read from the guest's arguments before StreamHook runs, then copied as a whole under the
    // lock.
    const float position[3] = {guest::ArgFloat(context, 1), guest::ArgFloat(context, 2),
                               guest::ArgFloat(context, 3)};
    StreamHook(context, 5, [&](Voice& voice) {
        std::copy(position, position + 3, voice.position3D);
        return DS_OK;
    });
}

} // namespace dsound
