// Source samples of a voice: PCM straight from guest memory, Xbox ADPCM through a cache of two
// decoded blocks.

#include <algorithm>
#include <cstring>

#include "formats/xbox_adpcm.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/guest_access.h"

namespace dsound {

namespace {

// The sums are 64-bit, so a range near the top of the 32-bit guest space cannot wrap round and
// pass.
bool Inside(const Span& readable, uint64_t address, uint64_t size) {
    return address >= readable.first && address + size <= readable.end;
}

} // namespace

Span ReadableSpan(uint32_t address, uint32_t size) {
    const uint8_t* bytes =
        address != 0 && size != 0 ? guest::ReadableBytes(address, size) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    // The end is 64-bit: address FFFFF000 with size 1000 (hex) ends at 100000000, not at 0.
    return {address, uint64_t{address} + size, bytes};
}

// Returns one channel of one frame as a float from -1 to just below 1, or silence when the sample
// lies outside the readable span.
float Voice::Sample(uint32_t base, uint32_t frame, uint32_t channel, const Span& readable) {
    // A mono voice asked for channel 1 thus yields channel 0 again.
    channel = std::min<uint32_t>(channel, channels - 1u);
    if (formatTag != FORMAT_XBOX_ADPCM) {
        const uint64_t a = uint64_t{base} + uint64_t{frame} * blockAlign;
        if (bitsPerSample == 8) {
            if (!Inside(readable, a + channel, 1)) {
                return 0.0f;
            }
            // 8-bit PCM is unsigned around 128: 0 gives -1.0 and 255 gives about 0.992.
            return (static_cast<int32_t>(readable.bytes[a - readable.first + channel]) - 128) /
                   128.0f;
        }
        if (!Inside(readable, a + 2ull * channel, 2)) {
            return 0.0f;
        }
        int16_t value;
        // Copied bytewise because the guest address may be odd.
        std::memcpy(&value, readable.bytes + (a - readable.first) + 2ull * channel, 2);
        return value / 32768.0f;
    }
    const uint64_t block_bytes = uint64_t{ADPCM_BLOCK_BYTES} * channels;
    const uint64_t tag = uint64_t{base} + uint64_t{frame / ADPCM_BLOCK_FRAMES} * block_bytes;
    uint32_t slot;
    // Blocks are cached by guest address alone, so a format change has to call
    // ForgetDecodedBlocks.
    if (static_cast<int64_t>(tag) == decodeTags[0]) {
        slot = 0;
    } else if (static_cast<int64_t>(tag) == decodeTags[1]) {
        slot = 1;
    } else {
        if (!Inside(readable, tag, block_bytes)) {
            return 0.0f;
        }
        // Replaces the slot not used last, so reads that alternate across a block boundary keep
        // both blocks decoded.
        slot = 1u - decodeSlot;
        formats::adpcm::DecodeBlock(readable.bytes + (tag - readable.first), channels,
                                    std::min<uint32_t>(channels, MIX_CHANNELS), ADPCM_ROWS,
                                    decodedBlocks[slot]);
        decodeTags[slot] = static_cast<int64_t>(tag);
    }
    decodeSlot = static_cast<uint8_t>(slot);
    const uint32_t kept = std::min<uint32_t>(channels, MIX_CHANNELS);
    if (channel >= kept) {
        return 0.0f;
    }
    // Decoded frames are interleaved by kept channels: frame 3 of a block, channel 1 of 2, is
    // entry 7.
    return decodedBlocks[slot][(frame % ADPCM_BLOCK_FRAMES) * kept + channel] / 32768.0f;
}

} // namespace dsound
