#pragma once

// Guest memory and voices for the sound tests: sample data in real guest memory, voices put in
// the map directly, and mixing into a fresh block.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/memory.h"

namespace audiotest {

inline uint32_t GuestBytes(const void* bytes, uint32_t size) {
    const uint32_t address = memory::AllocateContiguous(size, 0, 0xFFFFFFFF, 4);
    EXPECT_NE(address, 0u);
    std::memcpy(memory::GuestBase() + address, bytes, size);
    return address;
}

inline uint32_t GuestPcm16(const std::vector<int16_t>& samples) {
    return GuestBytes(samples.data(), static_cast<uint32_t>(samples.size() * 2));
}

inline uint32_t GuestRead32(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

inline void GuestWrite32(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

// A 16-bit PCM buffer voice over `samples` (interleaved), playing, at full headroom.
inline dsound::Voice& PcmVoice(uint32_t key, const std::vector<int16_t>& samples,
                               uint16_t channels = 1) {
    dsound::Voice& voice = dsound::FindOrCreateVoice(key);
    voice.channels = channels;
    voice.blockAlign = static_cast<uint16_t>(2 * channels);
    voice.bitsPerSample = 16;
    voice.dataAddress = GuestPcm16(samples);
    voice.bufferBytes = voice.playLength = voice.loopLength =
        static_cast<uint32_t>(samples.size() * 2);
    voice.headroomGain = 1.0f;
    voice.playing = 1;
    return voice;
}

inline std::vector<float> Mix(dsound::Voice& voice, uint32_t frames) {
    std::vector<float> block(size_t{frames} * dsound::MIXBINS, 0.0f);
    voice.Mix(block.data(), frames);
    return block;
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory::Reserve());
        dsound::Guard lock(dsound::Lock());
        dsound::Voices().clear();
    }
    void TearDown() override {
        dsound::Guard lock(dsound::Lock());
        dsound::Voices().clear();
    }
    dsound::Guard m_lock{dsound::Lock()};
};

} // namespace audiotest
