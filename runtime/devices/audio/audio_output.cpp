/*
 * Plays the rendered sound on a detached host thread and can copy it into a WAV file. StartOutput
 * hands the callback to OutputThread, which opens the dump and the XAudio2 output, then loops: it
 * waits while enough blocks are queued, renders the next one into a ring slot, dumps it and
 * submits it. The master volume is the one value shared with other threads; it is atomic, and the
 * loop picks it up before rendering a block. The ring has to outlive the submitted blocks, so the
 * output thread owns it.
 */
#include "runtime/devices/audio/audio_output.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "host/sysinfo/sysinfo.h"
#include "host/xaudio2/output.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"

namespace audio {

namespace {

constexpr uint32_t RATE = 48000;
constexpr uint32_t FRAME_BYTES = 8;
constexpr uint32_t BLOCK_BYTES = BLOCK_FRAMES * FRAME_BYTES;
constexpr uint32_t HEADER_REWRITE_BLOCKS = 100;
constexpr auto FULL_QUEUE_SLEEP = std::chrono::milliseconds(2);

std::atomic<float> master_volume{1.0f};

// Rewrites the 44 header bytes in place, then seeks back to the end so that the next block is
// appended after the samples already written.
void WriteHeader(std::FILE* file, uint32_t data_bytes) {
    uint8_t header[44];
    auto put32 = [&](size_t at, uint32_t value) { std::memcpy(header + at, &value, 4); };
    auto put16 = [&](size_t at, uint16_t value) { std::memcpy(header + at, &value, 2); };
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the samples.
    put32(4, data_bytes + 36);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put32(16, 16);
    // Format 3 is IEEE float, matching the 32 bits per sample written below.
    put16(20, 3);
    put16(22, 2);
    put32(24, RATE);
    put32(28, RATE * FRAME_BYTES);
    put16(32, FRAME_BYTES);
    put16(34, 32);
    std::memcpy(header + 36, "data", 4);
    put32(40, data_bytes);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file);
    std::fseek(file, 0, SEEK_END);
    std::fflush(file);
}

std::FILE* OpenDump() {
    const char* value = switchValue("AUDIO_DUMP");
    if (value == nullptr || *value == '\0') {
        return nullptr;
    }
    const std::string path = DumpPath(value, host::sysinfo::ProcessId());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        WriteHeader(file, 0);
    }
    return file;
}

struct AlignedFree {
    void operator()(float* block) const { std::free(block); }
};

} // namespace

std::string DumpPath(const std::string& value, int64_t process_id) {
    std::string path = value;
    if (path.size() >= 5) {
        const size_t at = path.find("{pid}");
        if (at != std::string::npos) {
            path.replace(at, 5, std::to_string(process_id));
        }
    }
    return path;
}

bool MuteRequested(const char* value) {
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

void SetMasterVolume(float gain) {
    // The negated test also catches NaN, which fails every comparison; NaN and negative gains both
    // become 0.
    if (!(gain >= 0.0f)) {
        gain = gain > 4.0f ? 4.0f : 0.0f;
    }
    master_volume.exchange(std::min(gain, 4.0f));
}

float MasterVolume() {
    return master_volume.load();
}

void StartOutput(RenderCallback render) {
    auto copy = std::make_unique<RenderCallback>(std::move(render));
    std::thread([callback = std::move(copy)]() mutable {
        OutputThread(std::move(*callback));
    }).detach();
}

void OutputThread(RenderCallback render) {
    std::FILE* dump = OpenDump();
    uint32_t error = 0;
    std::unique_ptr<host::xaudio2::Output> output = host::xaudio2::Output::Open(error);
    if (!output) {
        logMessage(3, "audio: XAudio2 unavailable (%08X), no sound", error);
        return;
    }
    const bool muted = MuteRequested(switchValue("AUDIO_MUTE"));
    float given = 0.0f;
    // A muted output gets volume 0 once and ignores later master volume changes, but blocks are
    // still rendered and dumped.
    if (muted) {
        output->SetVolume(0.0f);
    } else {
        given = MasterVolume();
        output->SetVolume(given);
    }
    std::unique_ptr<float, AlignedFree> ring(static_cast<float*>(
        std::aligned_alloc(32, size_t{BLOCK_SLOTS} * BLOCK_FRAMES * 2 * sizeof(float))));
    std::memset(ring.get(), 0, size_t{BLOCK_SLOTS} * BLOCK_BYTES);
    uint32_t target = FIRST_QUEUE_TARGET;
    uint64_t block = 0;
    uint64_t dump_frames = 0;
    for (;;) {
        const uint32_t queued = output->QueuedBuffers();
        // An empty queue means starvation only after a first block was submitted, hence block > 0.
        // One more block is then kept queued, up to 10.
        if (target < LAST_QUEUE_TARGET && block > 0 && queued == 0) {
            logMessage(1, "audio: output starved, queueing %u ms", (target + 1) * 10);
            target += 1;
        }
        if (queued >= target) {
            std::this_thread::sleep_for(FULL_QUEUE_SLEEP);
            continue;
        }
        if (!muted) {
            const float volume = MasterVolume();
            if (!(volume == given)) {
                output->SetVolume(volume);
                given = volume;
            }
        }
        // At most 9 blocks are queued here, so the slot among 11 that is about to be overwritten
        // has already been played.
        float* slot = ring.get() + (block % BLOCK_SLOTS) * BLOCK_FRAMES * 2;
        render(slot, BLOCK_FRAMES);
        if (dump != nullptr) {
            std::fwrite(slot, 1, BLOCK_BYTES, dump);
            dump_frames += BLOCK_FRAMES;
            // The rewrite runs at blocks 0, 100, 200 and so on, about once a second, because the
            // loop has no end at which to finish the header.
            if (block % HEADER_REWRITE_BLOCKS == 0) {
                WriteHeader(dump, static_cast<uint32_t>(dump_frames * FRAME_BYTES));
            }
        }
        output->Submit(slot, BLOCK_BYTES);
        block += 1;
    }
}

} // namespace audio
