/*
 * Checks how a voice turns guest memory into float samples, for 8-bit and 16-bit PCM and for Xbox
 * ADPCM. The tests write data into guest memory, set the format fields straight on a local Voice
 * and call Sample with a base address, a frame, a channel and the span that may be read. ADPCM
 * results are compared with a reference decoder, and the last test follows the decode tags to see
 * which blocks stay decoded.
 */
#include <vector>

#include "runtime/devices/audio/voice.h"
#include "tests/audio/adpcm_reference.h"
#include "tests/audio/audio_fixture.h"

namespace {

using audiotest::AudioTest;
using dsound::Span;

Span All(uint32_t address, uint32_t size) {
    return dsound::ReadableSpan(address, size);
}

TEST_F(AudioTest, PcmSamples) {
    dsound::Voice voice;
    const uint8_t bytes8[] = {0x80, 0x00, 0xFF};
    voice.bitsPerSample = 8;
    voice.blockAlign = 1;
    const uint32_t base8 = audiotest::GuestBytes(bytes8, 3);
    // 8-bit PCM is unsigned with 0x80 as zero, so a byte b gives (b - 128) / 128: 0xFF becomes 127
    // / 128 = 0.9921875.
    EXPECT_EQ(voice.Sample(base8, 0, 0, All(base8, 3)), 0.0f);
    EXPECT_EQ(voice.Sample(base8, 1, 0, All(base8, 3)), -1.0f);
    EXPECT_EQ(voice.Sample(base8, 2, 0, All(base8, 3)), 0.9921875f);
    EXPECT_EQ(voice.Sample(base8, 3, 0, All(base8, 3)), 0.0f); // past the data

    voice.bitsPerSample = 16;
    voice.channels = 2;
    voice.blockAlign = 4;
    const uint32_t base16 = audiotest::GuestPcm16({-32768, 16384, 100, 200});
    EXPECT_EQ(voice.Sample(base16, 0, 0, All(base16, 8)), -1.0f);
    EXPECT_EQ(voice.Sample(base16, 0, 1, All(base16, 8)), 0.5f);
    EXPECT_EQ(voice.Sample(base16, 1, 7, All(base16, 8)), 200 / 32768.0f); // the last channel
    // Channel 1 of frame 1 lies in bytes 6 and 7, just past a 6-byte span, so it reads as silence.
    EXPECT_EQ(voice.Sample(base16, 1, 1, All(base16, 6)), 0.0f);
}

TEST_F(AudioTest, AdpcmFramesFollowTheBlockLayout) {
    for (uint32_t channels : {1u, 2u, 6u}) {
        const std::vector<uint8_t> data = audiotest::NoiseBlocks(3, channels, 7 + channels);
        const uint32_t size = static_cast<uint32_t>(data.size());
        const uint32_t base = audiotest::GuestBytes(data.data(), size);
        dsound::Voice voice;
        voice.formatTag = dsound::FORMAT_XBOX_ADPCM;
        voice.channels = static_cast<uint16_t>(channels);
        // A block holds 36 bytes per channel and 64 frames, so three blocks make 192 frames
        // whatever the channel count.
        EXPECT_EQ(voice.Frames(size), 192u);
        for (uint32_t block = 0; block < 3; ++block) {
            for (uint32_t c = 0; c < channels; ++c) {
                const std::vector<int32_t> expected =
                    audiotest::DecodeChannel(data.data() + 36 * channels * block, channels, c);
                for (uint32_t f = 0; f < 64; ++f) {
                    ASSERT_EQ(voice.Sample(base, 64 * block + f, c, All(base, size)),
                              expected[f] / 32768.0f)
                        << channels << " ch, block " << block << ", channel " << c << ", frame "
                        << f;
                }
            }
        }
        // Frame 64 of a stereo voice reads the block at base + 72.
        if (channels == 2) {
            // The literal 2000 belongs to the noise made with these NoiseBlocks arguments;
            // changing them changes it.
            EXPECT_EQ(voice.Sample(base, 64, 0, All(base, size)), 2000 / 32768.0f);
        }
    }
}

TEST_F(AudioTest, AdpcmCacheKeepsTheBlockUsedLast) {
    const std::vector<uint8_t> data = audiotest::NoiseBlocks(3, 1, 3);
    const uint32_t base = audiotest::GuestBytes(data.data(), 108);
    dsound::Voice voice;
    voice.formatTag = dsound::FORMAT_XBOX_ADPCM;
    const Span span = All(base, 108);
    // Mono blocks are 36 bytes, so A is at base, B at base + 36 and C at base + 72. A goes to slot
    // 1 and B to slot 0; the two repeats leave slot 0 used last, which makes slot 1 the one to
    // replace.
    voice.Sample(base, 0, 0, span);       // A
    voice.Sample(base, 64, 0, span);      // B
    voice.Sample(base, 1, 0, span);       // A again: no decode
    voice.Sample(base, 65, 0, span);      // B again
    EXPECT_EQ(voice.decodeTags[1], base); // the first decode goes to the slot not used last
    EXPECT_EQ(voice.decodeTags[0], base + 36);
    voice.Sample(base, 128, 0, span); // C replaces A, the one not used last
    EXPECT_EQ(voice.decodeTags[1], base + 72);
    EXPECT_EQ(voice.decodeTags[0], base + 36);
    // A block that leaves the readable span reads silence and is not cached.
    EXPECT_EQ(voice.Sample(base, 0, 0, All(base + 1, 107)), 0.0f);
    // The span begins one byte after the start of A, so the whole block is refused although its
    // other 35 bytes are readable, and slot 1 still holds C.
    EXPECT_EQ(voice.decodeTags[1], base + 72);
}

} // namespace
