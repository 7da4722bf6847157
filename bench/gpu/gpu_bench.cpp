/*
 * Measures three kinds of CPU work on guest data: decoding texels, hashing bytes and converting
 * vertices. The texture benchmarks are thin wrappers that hand a format code to one shared
 * routine, which builds the source bytes, runs the timed loop, then clocks a second run of its own
 * to compare output bytes with memcpy. Vertex conversion also needs guest memory, so it reserves
 * that space before it allocates and frees its blocks at the end.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_objects.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/texel_decode.h"
#include "runtime/gpu/vertex_input.h"
#include "runtime/kernel/memory.h"

namespace {

gpu::TextureDesc Square(uint32_t code, uint32_t log_size) {
    gpu::TextureDesc d;
    d.format = code;
    d.width = d.height = 1u << log_size;
    d.depth = 1;
    d.levels = 1;
    // Multiplies before dividing by 8, so formats under one byte per texel keep their row size: 4
    // bits at log_size 10 gives 4 * 1024 / 8 = 512, where 4 / 8 first would give 0.
    d.pitch = (gpu::GetFormatInfo(code).bitsPerPixel << log_size) / 8;
    d.linear = false;
    return d;
}

// memcpy of `bytes`, timed in the same run as the decoder: the peer its rate is read against.
double memcpyBytesPerSecond(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    // One untimed copy touches both buffers first, so page faults and cold caches stay out of the
    // measured rounds.
    std::memcpy(to.data(), from.data(), bytes);
    constexpr int ROUNDS = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        // Alters the source before each copy so that no two rounds are identical. The index
        // reaches 19, so `bytes` must be at least 20.
        from[size_t(i)] = uint8_t(i);
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(bytes) * ROUNDS / seconds;
}

// Decode rate of one 1024x1024 level, in source bytes per second; beside it memcpy of the
// decoded bytes, and the decoder's output rate over memcpy's.
void decode(benchmark::State& state, uint32_t code, bool with_palette) {
    const gpu::TextureDesc desc = Square(code, 10);
    std::vector<uint8_t> source(gpu::TextureByteSize(desc));
    for (size_t i = 0; i < source.size(); ++i) {
        // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while
        // byte 256 is 1.
        source[i] = uint8_t(i * 37 + (i >> 8));
    }
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i) {
        // Copies the index into all four bytes, so entry 0x12 becomes 0x12121212.
        palette[i] = i * 0x01010101u;
    }
    std::vector<uint8_t> out;
    uint32_t pitch = 0;
    for (auto _ : state) {
        gpu::DecodeTexels(desc, 0, 0, source, with_palette ? palette.data() : nullptr, out, pitch);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
    const auto started = std::chrono::steady_clock::now();
    constexpr int ROUNDS = 20;
    // Decodes again under its own clock because the ratio needs output bytes per second, while the
    // rate set above counts source bytes. The two differ whenever a format expands as it is
    // decoded.
    for (int i = 0; i < ROUNDS; ++i) {
        gpu::DecodeTexels(desc, 0, 0, source, with_palette ? palette.data() : nullptr, out, pitch);
        benchmark::DoNotOptimize(out.data());
    }
    const double decoded =
        double(out.size()) * ROUNDS /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double peer = memcpyBytesPerSecond(out.size());
    state.counters["memcpy_out_GBps"] = peer / 1e9;
    state.counters["out_vs_memcpy"] = decoded / peer;
}

void decodeSwizzledArgb(benchmark::State& s) {
    decode(s, 0x06, false);
}
void decodePalette(benchmark::State& s) {
    decode(s, 0x0B, true);
}
void decodeDxt5(benchmark::State& s) {
    decode(s, 0x0F, false);
}
void decodeR5G6B5(benchmark::State& s) {
    decode(s, 0x05, false);
}
BENCHMARK(decodeSwizzledArgb);
BENCHMARK(decodePalette);
BENCHMARK(decodeDxt5);
BENCHMARK(decodeR5G6B5);

void hashBytes(benchmark::State& state) {
    std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
    uint64_t h = 0;
    for (auto _ : state) {
        // Feeding the last hash in as the next seed makes every pass depend on the one before, so
        // the calls cannot be merged or dropped.
        h ^= gpu::HashBytes(data.data(), data.size(), h);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Runs at 640 bytes (160 words) and at 1 MiB, to show both the cost per call and the bulk rate.
BENCHMARK(hashBytes)->Arg(sizeof(uint32_t) * 160)->Arg(1 << 20);

// The CPU path: a packed normal at an odd offset plus shorts, 10,000 vertices per draw.
void cpuVertexConversion(benchmark::State& state) {
    if (!memory::Reserve()) {
        state.SkipWithError("no guest space");
        return;
    }
    constexpr uint32_t VERTICES = 10000, STRIDE = 20;
    const uint32_t data = memory::AllocateContiguous(VERTICES * STRIDE, 0, 0xFFFFFFFF, 4096);
    const uint32_t header = memory::AllocateSystem(24, 16);
    // The second word points at the vertex data by physical address, so both allocations come
    // first.
    const uint32_t words[5] = {0x00010001, memory::PhysicalAddress(data), 0, 0, 0};
    std::memcpy(memory::GuestBase() + header, words, sizeof words);
    for (uint32_t i = 0; i < VERTICES * STRIDE; ++i) {
        memory::GuestBase()[data + i] = uint8_t(i * 13);
    }
    auto state_block = std::make_unique<gpu::DeviceState>();
    auto vs = std::make_shared<gpu::VertexShader>();
    vs->layout.attributes[0] = {0, 0, 0x32};  // float3
    vs->layout.attributes[2] = {0, 14, 0x16}; // packed normal at an unaligned offset
    vs->layout.attributes[9] = {0, 12, 0x25}; // two shorts
    state_block->vertexShader = vs;
    state_block->vertexShaderHandle = 0xB0000011;
    state_block->streams[0] = {header, STRIDE};
    gpu::VertexInput input;
    for (auto _ : state) {
        // Rounds the count down to a multiple of three: 10000 % 3 is 1, so 9999 vertices are
        // converted.
        gpu::ConvertVerticesOnCpu(*state_block, 5, 0, VERTICES - VERTICES % 3, nullptr, input);
        benchmark::DoNotOptimize(input.convertedVertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
    memory::FreeSystem(header);
    memory::FreeContiguous(data);
}
BENCHMARK(cpuVertexConversion);

} // namespace
