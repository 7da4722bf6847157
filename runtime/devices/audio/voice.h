#pragma once

// The host record of one guest sound buffer or stream, the voice map that keeps them under the
// guest address of the game's object, and the DirectSound lock that guards both. Every hook, the
// mixer, the frame clock and the "dsound" thread hold the lock while they touch a voice.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "formats/xbox_adpcm.h"

namespace dsound {

inline constexpr uint16_t FORMAT_PCM = 1;
inline constexpr uint16_t FORMAT_XBOX_ADPCM = formats::adpcm::FORMAT_TAG;
inline constexpr uint32_t ADPCM_BLOCK_BYTES = formats::adpcm::BLOCK_BYTES; // per channel
inline constexpr uint32_t ADPCM_BLOCK_FRAMES = formats::adpcm::BLOCK_FRAMES;
inline constexpr uint32_t ADPCM_ROWS = 65; // the header sample and the 64 codes
inline constexpr uint32_t MIX_CHANNELS = 8;
inline constexpr uint32_t MIXBINS = 32;
inline constexpr uint32_t GAIN_ROWS = 10; // 8 channels and the two delayed copies of channel 0
inline constexpr uint32_t DELAY_HISTORY = 64;
inline constexpr uint32_t MAX_ROLLOFF_POINTS = 64;
inline constexpr uint32_t NOTIFY_AT_STOP = 0xFFFFFFFF;
inline constexpr float DEFAULT_HEADROOM_GAIN = 0.5011872f; // 6 dB below full
inline constexpr uint32_t FULL_HEADROOM_FLAGS = 0x382010;

inline constexpr uint32_t DS_OK = 0;
inline constexpr uint32_t DSERR_GENERIC = 0x80004005;
inline constexpr uint32_t DSERR_INVALIDCALL = 0x88780032;
inline constexpr uint32_t DSERR_OUTOFMEMORY = 0x8007000E;
inline constexpr uint32_t PACKET_FLUSHED = 0x80004004;
inline constexpr uint32_t PACKET_PENDING = 0x8000000A;

struct Packet {
    uint32_t buffer = 0;
    uint32_t size = 0;
    uint32_t completedSizeAddress = 0;
    uint32_t statusAddress = 0;
    uint32_t context = 0;
    uint32_t consumed = 0;
};

struct Notification {
    uint32_t offset = 0;
    uint32_t event = 0;
};

// A readable guest byte range [first, end): what a sample read may touch, and its host view.
struct Span {
    uint64_t first = 0;
    uint64_t end = 0;
    const uint8_t* bytes = nullptr;
};

// What a sample read of [address, address + size) may touch: the region when it is committed,
// else nothing, so the region reads as silence.
Span ReadableSpan(uint32_t address, uint32_t size);

struct Voice {
    uint32_t address = 0;
    uint8_t isStream = 0;
    uint32_t refCount = 1;
    uint16_t formatTag = FORMAT_PCM;
    uint16_t channels = 1;
    uint16_t bitsPerSample = 16;
    uint16_t blockAlign = 2;
    uint32_t sampleRate = 48000;
    uint32_t dataAddress = 0;
    uint32_t bufferBytes = 0;
    uint32_t loopStart = 0;
    uint32_t loopLength = 0;
    uint32_t playStart = 0;
    uint32_t playLength = 0;
    uint32_t ownedData = 0;
    uint8_t playing = 0;
    uint8_t looping = 0;
    uint8_t paused = 0;
    uint8_t heldForSync = 0;
    uint8_t streamActive = 0;
    uint8_t finishPending = 0;
    uint32_t dryFrames = 0;
    double position = 0;
    uint32_t frequency = 0;
    uint32_t maxPackets = 1;
    uint32_t callback = 0;
    uint32_t callbackContext = 0;
    std::deque<Packet> packets;
    float volumeGain = 1.0f;
    float headroomGain = 1.0f;
    uint8_t mixbinCount = 0;
    uint8_t mixbins[MIX_CHANNELS] = {};
    int32_t mixbinVolumes[MIXBINS] = {};
    std::vector<float> rolloffCurve;
    uint8_t is3D = 0;
    uint32_t mode3D = 0;
    float position3D[3] = {};
    float minDistance = 1.0f;
    float maxDistance = 1.0e9f;
    float lastGains[GAIN_ROWS][MIXBINS] = {};
    uint8_t lastGainsValid = 0;
    float lastDelay = 0;
    float delayHistory[DELAY_HISTORY] = {};
    uint32_t delayWrite = 0;
    std::vector<Notification> notifications;
    int64_t notifyCursor = 0;
    int64_t decodeTags[2] = {-1, -1};
    uint8_t decodeSlot = 0;
    int16_t decodedBlocks[2][ADPCM_ROWS * MIX_CHANNELS] = {};
    uint32_t firstThread = 0;
    uint8_t shared = 0;

    // Frames of a byte count: whole Xbox ADPCM blocks, else whole sample frames.
    uint32_t Frames(uint32_t bytes) const;
    // One sample of one channel in -1..1; a read that leaves `readable` gives 0.
    float Sample(uint32_t base, uint32_t frame, uint32_t channel, const Span& readable);
    // Adds n output frames of this voice into `out` (n frames of 32 mixbins, frame-major).
    void Mix(float* out, uint32_t n);
    // Position notifications of a buffer voice up to source frame `frame`.
    void Notify(int64_t frame, bool wrapped, int64_t start_frame, int64_t end_frame);
    // Both decoded-block slots empty: the guest data may have changed.
    void ForgetDecodedBlocks() { decodeTags[0] = decodeTags[1] = -1; }
    // Thread marks: the first host thread that touched the voice, and whether another did.
    void NoteThread(uint32_t thread_id);
};

// The DirectSound lock: recursive, taken before the output-ring lock, never held while guest
// code runs.
std::recursive_mutex& Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

// Ordered by guest address; the mixer walks it in ascending order. Under the lock.
std::map<uint32_t, Voice>& Voices();
Voice* FindVoice(uint32_t address);
Voice& FindOrCreateVoice(uint32_t address);
void EraseVoice(uint32_t address);

// Neither paused nor held for the synchronised start, and a stream or playing.
bool IsMixable(const Voice& voice);

// A small id of the calling host thread, never 0.
uint32_t CurrentThreadId();

// Reads a guest format record into the voice (tag, channels, rate, block align, bits), with
// channels and block align of 0 stored as 1 and an unsupported tag logged.
void ReadFormat(Voice& voice, uint32_t format_address);
// Applies a guest mixbin list {count, pairs address} as routing (`mixbins`, at most 8).
void ReadMixbins(Voice& voice, uint32_t list_address);
// Applies a guest mixbin list as volumes only (at most 32 pairs).
void ReadMixbinVolumes(Voice& voice, uint32_t list_address);

// dB in hundredths to a linear gain: 10^(v/2000), 0 below -9999.
float VolumeToGain(int32_t volume);

} // namespace dsound
