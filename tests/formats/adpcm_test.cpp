/*
 * Checks the ADPCM step table, the block decoder and the encoder. Decoding is tested on synthetic
 * blocks with values worked by hand: each channel has a 4-byte header, the codes follow, and row 0
 * of the output is the header's own sample. The encoder is then tested by decoding what it wrote,
 * so a failure there can come from either side.
 */
#include "formats/xbox_adpcm.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace formats::adpcm {
namespace {

TEST(Adpcm, StepTableIsTheImaTable) {
    EXPECT_EQ(STEP_TABLE.front(), 7);
    EXPECT_EQ(STEP_TABLE[44], 494);
    EXPECT_EQ(STEP_TABLE.back(), 32767);
    // Past the first rows each step is about 1.1 times the one before.
    for (size_t i = 20; i < STEP_TABLE.size(); ++i) {
        // Rounding to whole numbers puts some small steps outside the band (7 to 8 is about 1.14),
        // so the check starts at row 20.
        const double ratio = double(STEP_TABLE[i]) / STEP_TABLE[i - 1];
        EXPECT_GT(ratio, 1.08) << i;
        EXPECT_LT(ratio, 1.12) << i;
    }
}

// A block of `channels` channels: header {sample, index} each, then the same code byte.
std::vector<uint8_t> Block(uint32_t channels, int16_t sample, uint8_t index, uint8_t codes) {
    // The whole block is filled with codes first, then the headers are written over its start. As
    // the code bytes are all equal, the way channels interleave does not matter here.
    std::vector<uint8_t> block(size_t{BLOCK_BYTES} * channels, codes);
    for (uint32_t c = 0; c < channels; ++c) {
        block[4 * c] = static_cast<uint8_t>(sample & 0xFF);
        block[4 * c + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
        block[4 * c + 2] = index;
        block[4 * c + 3] = 0;
    }
    return block;
}

TEST(Adpcm, DecodeBlockSteps) {
    struct Case {
        const char* what;
        int16_t sample;
        uint8_t index;
        uint8_t codes;
        std::vector<int16_t> first; // rows 0.. of channel 0
    };
    const Case cases[] = {
        // Code 7 at step 7: 0 + 7 + 3 + 1 = 11, index 8 (step 16): 2 + 16 + 8 + 4 = 30.
        {"rising", 0, 0, 0x77, {0, 11, 41}},
        // Code 8 (sign only) at step 7: 7 >> 3 = 0, index stays 0 (floored).
        {"sign only", 100, 0, 0x88, {100, 100, 100}},
        {"clamped high", 32000, 88, 0x77, {32000, 32767, 32767}},
        {"clamped low", -32000, 88, 0xFF, {-32000, -32768, -32768}},
        // A step index past the table is taken as the last.
        {"index past the table", 0, 200, 0x11, {0, 4095 + 8191, 4095 + 8191 + 3724 + 7448}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> block = Block(1, c.sample, c.index, c.codes);
        std::vector<int16_t> rows(BLOCK_FRAMES + 1);
        // One row more than BLOCK_FRAMES, because row 0 is the header's sample and the codes give
        // the rows after it.
        DecodeBlock(block.data(), 1, 1, BLOCK_FRAMES + 1, rows.data());
        for (size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_EQ(rows[i], c.first[i]) << c.what << " row " << i;
        }
    }
}

TEST(Adpcm, KeptChannelsAndRowsCutTheSameValues) {
    std::vector<uint8_t> block = Block(3, 1000, 20, 0);
    // Codes start after three 4-byte headers, at byte 12, and vary so that the channels take
    // different paths.
    for (size_t k = 12; k < block.size(); ++k) {
        block[k] = static_cast<uint8_t>(k * 37 + 11);
    }
    std::vector<int16_t> all(3 * 65);
    DecodeBlock(block.data(), 3, 3, 65, all.data());
    // The 0x5555 fill lets a value that was never written stand out.
    std::vector<int16_t> two(2 * 64, 0x5555);
    DecodeBlock(block.data(), 3, 2, 64, two.data());
    for (uint32_t row = 0; row < 64; ++row) {
        for (uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(two[row * 2 + c], all[row * 3 + c]) << row << " " << c;
        }
    }
}

TEST(Adpcm, EncodeKeepsWholeBlocksAndFollowsTheSignal) {
    const uint32_t channels = 2;
    // The last 10 frames do not fill a block, and the size check below expects them to be dropped.
    const uint32_t frames = 3 * BLOCK_FRAMES + 10;
    std::vector<int16_t> pcm(size_t{frames} * channels);
    for (uint32_t n = 0; n < frames; ++n) {
        pcm[2 * n] = static_cast<int16_t>(12000 * std::sin(n * 0.05));
        pcm[2 * n + 1] = static_cast<int16_t>(-6000 * std::sin(n * 0.11));
    }
    const std::vector<uint8_t> bytes = Encode(pcm, channels);
    ASSERT_EQ(bytes.size(), 3u * BLOCK_BYTES * channels);
    std::vector<int16_t> decoded(size_t{BLOCK_FRAMES} * channels);
    for (uint32_t b = 0; b < 3; ++b) {
        DecodeBlock(bytes.data() + b * BLOCK_BYTES * channels, channels, channels, BLOCK_FRAMES,
                    decoded.data());
        for (uint32_t n = 0; n < BLOCK_FRAMES * channels; ++n) {
            const int16_t want = pcm[b * BLOCK_FRAMES * channels + n];
            // The first frame of a block is held in the headers as it is, so it must match
            // exactly.
            if (n < channels) {
                EXPECT_EQ(decoded[n], want) << "a block starts on its exact sample";
            }
            if (b > 0) { // the step size needs the first block to adapt
                EXPECT_NEAR(decoded[n], want, 700) << b << " " << n;
            }
        }
    }
    EXPECT_TRUE(Encode(pcm, 0).empty());
}

} // namespace
} // namespace formats::adpcm
