/*
 * Converts between 16-bit PCM and Xbox ADPCM blocks, using Step and EncodeStep for the arithmetic.
 * The encoder applies each code to its own state through Step, so its predictor follows what a
 * decoder will compute and errors do not build up unseen. Decoding needs nothing from earlier
 * blocks, because each header restores both predictor and step index.
 */
#include "formats/xbox_adpcm.h"

namespace formats::adpcm {

void DecodeBlock(const uint8_t* block, uint32_t channels, uint32_t kept, uint32_t rows,
                 int16_t* out) {
    // The block must hold 36 bytes per channel, kept must not exceed channels, and out needs room
    // for at least the header row.
    rows = std::min(rows, BLOCK_FRAMES + 1);
    for (uint32_t c = 0; c < kept; ++c) {
        const uint8_t* header = block + 4 * c;
        // The stored index is a whole byte, so it is capped at 88 to stay within STEP_TABLE.
        Channel state{static_cast<int16_t>(header[0] | header[1] << 8),
                      std::min<int32_t>(header[2], MAX_STEP_INDEX)};
        out[c] = static_cast<int16_t>(state.predictor);
        for (uint32_t n = 0; n + 1 < rows; ++n) {
            // With two channels, code 9 of channel 1 is in byte 8 + 4 * (1 * 2 + 1) + 0 = 20, and
            // being odd it takes the high nibble.
            const uint8_t byte = block[4 * channels + 4 * ((n / 8) * channels + c) + (n % 8) / 2];
            const uint32_t code = (n & 1) ? byte >> 4 : byte & 0x0F;
            out[(n + 1) * kept + c] = static_cast<int16_t>(Step(state, code));
        }
    }
}

std::vector<uint8_t> Encode(std::span<const int16_t> pcm, uint32_t channels) {
    if (channels == 0) {
        return {};
    }
    const uint64_t frames = pcm.size() / channels;
    const uint64_t blocks = frames / BLOCK_FRAMES;
    const uint64_t block_bytes = uint64_t{BLOCK_BYTES} * channels;
    std::vector<uint8_t> out(blocks * block_bytes);
    // Lives across blocks: each header resets the predictor, but the step index continues from the
    // previous block.
    std::vector<Channel> state(channels);
    std::vector<uint8_t> codes(size_t{channels} * BLOCK_FRAMES);
    for (uint64_t b = 0; b < blocks; ++b) {
        uint8_t* block = out.data() + b * block_bytes;
        const uint64_t first = b * BLOCK_FRAMES;
        for (uint32_t c = 0; c < channels; ++c) {
            const int16_t sample = pcm[first * channels + c];
            state[c].predictor = sample;
            uint8_t* header = block + 4 * c;
            header[0] = static_cast<uint8_t>(sample & 0xFF);
            header[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
            header[2] = static_cast<uint8_t>(state[c].index);
            header[3] = 0;
        }
        // Frame by frame across the channels: their steps are independent, so they overlap.
        for (uint32_t n = 0; n < BLOCK_FRAMES; ++n) {
            // The last code aims at the next block's first frame, which that header sets.
            const uint64_t target = first + n + 1;
            for (uint32_t c = 0; c < channels; ++c) {
                // When the pcm ends exactly with this block there is no next frame, so the
                // predictor itself is the target and the difference is zero.
                const int32_t wanted =
                    target < frames ? pcm[target * channels + c] : state[c].predictor;
                codes[size_t{c} * BLOCK_FRAMES + n] =
                    static_cast<uint8_t>(EncodeStep(state[c], wanted));
            }
        }
        for (uint32_t g = 0; g < 8; ++g) {
            for (uint32_t c = 0; c < channels; ++c) {
                const uint8_t* channel_codes = codes.data() + size_t{c} * BLOCK_FRAMES;
                uint8_t* group = block + 4 * channels + 4 * (g * channels + c);
                for (uint32_t j = 0; j < 4; ++j) {
                    // Codes 3 and 10 pack to 0xA3, the earlier one in the low nibble as
                    // DecodeBlock expects.
                    group[j] = static_cast<uint8_t>(channel_codes[8 * g + 2 * j] |
                                                    channel_codes[8 * g + 2 * j + 1] << 4);
                }
            }
        }
    }
    return out;
}

} // namespace formats::adpcm
