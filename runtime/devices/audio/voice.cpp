/*
 * Keeps the table of voices by guest address and the lock that guards it, and turns guest formats,
 * mixbin lists and volumes into voice fields. Hooks take the lock, find or create a voice, then
 * pass it to the readers here. The lock must stay held for as long as a voice reference is in use.
 */
#include "runtime/devices/audio/voice.h"

#include <atomic>
#include <cmath>

#include "runtime/kernel/guest_access.h"
#include "runtime/shell/log.h"

namespace dsound {

namespace {

// One count for every place that reads a format: buffer creation, the buffer format hook and
// the stream creation and format hooks.
std::atomic<uint32_t> unsupported_tags{0};
constexpr uint32_t UNSUPPORTED_TAG_LINES = 8;

} // namespace

std::recursive_mutex& Lock() {
    // Never deleted, so threads still running at process exit do not meet a destroyed mutex. It is
    // recursive, so a holder may take it again.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

std::map<uint32_t, Voice>& Voices() {
    // A map keeps references to a voice valid while others are added or erased.
    static auto* voices = new std::map<uint32_t, Voice>;
    return *voices;
}

Voice* FindVoice(uint32_t address) {
    auto found = Voices().find(address);
    return found == Voices().end() ? nullptr : &found->second;
}

Voice& FindOrCreateVoice(uint32_t address) {
    auto [place, inserted] = Voices().try_emplace(address);
    if (inserted) {
        place->second.address = address;
    }
    return place->second;
}

void EraseVoice(uint32_t address) {
    Voices().erase(address);
}

bool IsMixable(const Voice& voice) {
    // A stream needs no playing flag, unlike a buffer.
    return !voice.paused && !voice.heldForSync && (voice.isStream || voice.playing);
}

uint32_t CurrentThreadId() {
    // Starts at 1 because NoteThread reads 0 as no thread yet.
    static std::atomic<uint32_t> next{1};
    thread_local const uint32_t id = next.fetch_add(1);
    return id;
}

uint32_t Voice::Frames(uint32_t bytes) const {
    if (formatTag == FORMAT_XBOX_ADPCM) {
        // Divides first, so an incomplete block at the end counts as no frames.
        return bytes / (ADPCM_BLOCK_BYTES * channels) * ADPCM_BLOCK_FRAMES;
    }
    return bytes / blockAlign;
}

void Voice::NoteThread(uint32_t thread_id) {
    if (firstThread == 0) {
        firstThread = thread_id;
    } else if (firstThread != thread_id) {
        shared = 1;
    }
}

void ReadFormat(Voice& voice, uint32_t format_address) {
    voice.formatTag = guest::ReadOr<uint16_t>(format_address);
    voice.channels = guest::ReadOr<uint16_t>(format_address + 2);
    // Zero channels or alignment is raised to 1, because Frames divides by both.
    if (voice.channels == 0) {
        voice.channels = 1;
    }
    voice.sampleRate = guest::ReadOr<uint32_t>(format_address + 4);
    voice.blockAlign = guest::ReadOr<uint16_t>(format_address + 12);
    if (voice.blockAlign == 0) {
        voice.blockAlign = 1;
    }
    voice.bitsPerSample = guest::ReadOr<uint16_t>(format_address + 14);
    // The tag test comes first, so supported formats do not use up the limited log lines. An
    // unsupported tag is still stored.
    if (voice.formatTag != FORMAT_PCM && voice.formatTag != FORMAT_XBOX_ADPCM &&
        firstFew(unsupported_tags, UNSUPPORTED_TAG_LINES)) {
        logMessage(1, "dsound: format tag %X not supported", voice.formatTag);
    }
}

void ReadMixbins(Voice& voice, uint32_t list_address) {
    voice.mixbinCount = 0;
    if (list_address == 0) {
        return;
    }
    const uint32_t count = std::min<uint32_t>(guest::ReadOr<uint32_t>(list_address), MIX_CHANNELS);
    const uint32_t pairs = guest::ReadOr<uint32_t>(list_address + 4);
    for (uint32_t i = 0; i < count; ++i) {
        // The mask keeps the index within the 32 mixbins: 33 becomes 1. Volumes are indexed by
        // mixbin, not by place in the list.
        const uint32_t mixbin = guest::ReadOr<uint32_t>(pairs + 8 * i) & (MIXBINS - 1);
        voice.mixbins[i] = static_cast<uint8_t>(mixbin);
        voice.mixbinVolumes[mixbin] =
            static_cast<int32_t>(guest::ReadOr<uint32_t>(pairs + 8 * i + 4));
    }
    voice.mixbinCount = static_cast<uint8_t>(count);
}

// Updates volumes without touching the routing, so it may name up to MIXBINS entries.
void ReadMixbinVolumes(Voice& voice, uint32_t list_address) {
    if (list_address == 0) {
        return;
    }
    const uint32_t count = std::min<uint32_t>(guest::ReadOr<uint32_t>(list_address), MIXBINS);
    const uint32_t pairs = guest::ReadOr<uint32_t>(list_address + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t mixbin = guest::ReadOr<uint32_t>(pairs + 8 * i) & (MIXBINS - 1);
        voice.mixbinVolumes[mixbin] =
            static_cast<int32_t>(guest::ReadOr<uint32_t>(pairs + 8 * i + 4));
    }
}

// Converts hundredths of a decibel: -2000 gives 0.1, 0 gives 1.0, and anything below -9999 is
// silence. Positive values amplify.
float VolumeToGain(int32_t volume) {
    if (volume < -9999) {
        return 0.0f;
    }
    return std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

} // namespace dsound
