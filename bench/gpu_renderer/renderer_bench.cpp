/*
 * Times the renderer backend's own operations: making pipelines, uploading textures, making colour
 * targets, finding sampler groups and handing out upload memory. The benchmarks share one backend,
 * made by the first that asks for it, so the counters read from it describe that shared object and
 * not a single run. Each benchmark builds its guest headers, shaders or state before the timed
 * loop. Where a loop needs a Flush or Present, it does so with the timer paused, which leaves that
 * cost out of the result.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "host/window/window.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/gpu/shaders/hash.h"
#include "runtime/gpu/vertex_input.h"
#include "runtime/gpu/write_stamps.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/settings.h"

// The renderer on the machine's Vulkan device (lavapipe in CI), offscreen.

namespace {

namespace d3d = host::d3d12;

// Stays null until an Init has succeeded, then lives to the end of the process and serves later
// runs too.
std::unique_ptr<gpu::D3D12Backend> g_backend;

// Returns null after marking the run as skipped, so a caller must return at once without touching
// the backend. A failed Init clears the pointer again, and the next benchmark then repeats the
// whole setup.
gpu::D3D12Backend* Backend(benchmark::State& state) {
    if (!g_backend) {
        if (!memory::Reserve()) {
            state.SkipWithError("no guest space");
            return nullptr;
        }
        // The settings are filled in before the window and the backend start, and the size agrees
        // with the one given to Init below.
        settings().width = 640;
        settings().height = 480;
        settings().display_mode = 2;
        host::window::Init(true);
        g_backend = std::make_unique<gpu::D3D12Backend>();
        if (!g_backend->Init(640, 480)) {
            g_backend.reset();
            state.SkipWithError("no renderer");
            return nullptr;
        }
    }
    return g_backend.get();
}

// A texture header (type 4) over data, allocated in the system region.
uint32_t TextureHeader(uint32_t data, uint32_t format_word) {
    // The header takes 24 bytes but only five words, 20 bytes, are written. The caller owns it and
    // gives it back with FreeSystem.
    const uint32_t header = memory::AllocateSystem(24, 16);
    const uint32_t words[5] = {0x00040001, memory::PhysicalAddress(data), 0, format_word, 0};
    std::memcpy(memory::GuestBase() + header, words, sizeof words);
    return header;
}

// Packs the texel code from bit 8 and the base-two logarithms of width and height from bits 20 and
// 24. Code 0x06 at 256x256 (logarithms 8 and 8) gives 0x08810620. A log_w above 15 would spill
// into the height.
constexpr uint32_t FormatWord(uint32_t code, uint32_t log_w, uint32_t log_h) {
    return 0x20u | code << 8 | 1u << 16 | log_w << 20 | log_h << 24;
}

constexpr const char* VS = "struct VIn { float4 p : ATTR0; float4 c : ATTR3; };\n"
                           "struct VOut { float4 p : SV_Position; float4 c : COLOR0; };\n"
                           "VOut main(VIn i) { VOut o; o.p = i.p; o.c = i.c; return o; }\n";
constexpr const char* PS = "float4 main(float4 p : SV_Position, float4 c : COLOR0) : SV_Target "
                           "{ return c; }\n";

// One new pipeline per iteration: keys differ in their depth bias.
void pipelineCreation(benchmark::State& state) {
    gpu::D3D12Backend* b = Backend(state);
    if (!b) {
        return;
    }
    uint64_t key_vs = 0, key_ps = 0;
    // Compiled once outside the loop, so that only MakePipeline is timed. The two pointers must
    // stay alive through the loop, which passes the bare blobs.
    const gpu::ShaderBlobPtr vs = b->Shaders().CompileHlsl(VS, "main", "vs_5_0", key_vs);
    const gpu::ShaderBlobPtr ps = b->Shaders().CompileHlsl(PS, "main", "ps_5_0", key_ps);
    gpu::PipelineKey key{};
    // Bits 0 and 3, matching the two elements filled in below and ATTR0 and ATTR3 in the vertex
    // shader.
    key.attributeMask = 0x9;
    key.element[0] = d3d::FORMAT_R32G32B32A32_FLOAT;
    // The 16 in the upper half equals the byte size of attribute 0's four 32-bit floats.
    key.element[3] = d3d::FORMAT_B8G8R8A8_UNORM | 16u << 16;
    key.topology = 2;
    key.hasColour = 1;
    key.colourFormat = d3d::FORMAT_B8G8R8A8_UNORM;
    key.writeMask = 0xF;
    // Static because the library may call this function several times while it settles the
    // iteration count. A local starting at 0 would repeat the keys of the earlier calls.
    static int32_t bias = 0;
    for (auto _ : state) {
        key.depthBias = ++bias;
        benchmark::DoNotOptimize(b->MakePipeline(key, vs.get(), ps.get()));
    }
    state.counters["created"] = double(b->PipelinesCreated());
}
BENCHMARK(pipelineCreation)->Unit(benchmark::kMillisecond);

// A 256x256 swizzled texture decoded and uploaded anew each iteration (a CPU write in every
// frame), in source bytes per second; memcpy of the same bytes is the peer.
void textureUpload(benchmark::State& state, uint32_t code, uint32_t bytes_per_texel) {
    gpu::D3D12Backend* b = Backend(state);
    if (!b) {
        return;
    }
    const uint32_t bytes = 256 * 256 * bytes_per_texel;
    const uint32_t data = memory::AllocateContiguous(bytes, 0, 0xFFFFFFFF, 4096);
    uint8_t* guest = memory::GuestBase() + data;
    for (uint32_t i = 0; i < bytes; ++i) {
        // The shifted term changes the pattern from one 256-byte block to the next: byte 0 is 0,
        // while byte 256 is 1, since 256 * 37 wraps to 0.
        guest[i] = uint8_t(i * 37 + (i >> 8));
    }
    gpu::DeviceState ds;
    ds.textures[0] = TextureHeader(data, FormatWord(code, 8, 8));
    gpu::StageBindings bindings;
    std::vector<uint8_t> copy(bytes);
    double memcpy_seconds = 0;
    for (auto _ : state) {
        // Flipping one bit makes the contents differ from the previous iteration's. The flip and
        // the stamp fall inside the timed part.
        guest[0] ^= 1;
        // The stamp is given the header's address, not that of the texels.
        gpu::StampCpuWrite(ds.textures[0]);
        state.PauseTiming();
        b->Present({}); // the next presented frame checks the texture again
        // The benchmark's timer is paused here, so the peer copy keeps its own clock.
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), guest, bytes);
        benchmark::DoNotOptimize(copy.data());
        memcpy_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
        b->ResolveStageTexture(0, ds, nullptr, nullptr, bindings);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    if (memcpy_seconds > 0) {
        state.counters["memcpy_MBps"] = double(state.iterations()) * bytes / memcpy_seconds / 1e6;
    }
    state.counters["uploads"] = double(b->Stats().uploads);
    memory::FreeSystem(ds.textures[0]);
    memory::FreeContiguous(data);
}
// Pairs the texel code with its size, which must agree: 4 bytes make 262144 per texture, the 2 of
// the next wrapper 131072.
void textureUploadArgb(benchmark::State& s) {
    textureUpload(s, 0x06, 4);
}
void textureUploadR5G6B5(benchmark::State& s) {
    textureUpload(s, 0x05, 2);
}
BENCHMARK(textureUploadArgb);
BENCHMARK(textureUploadR5G6B5);

// A 640x480 colour target made and released each iteration.
void targetCreation(benchmark::State& state) {
    gpu::D3D12Backend* b = Backend(state);
    if (!b) {
        return;
    }
    const uint32_t data = memory::AllocateContiguous(640 * 480 * 4, 0, 0xFFFFFFFF, 4096);
    const uint32_t format = 0x20u | 0x12u << 8;
    // Width and height are stored less one, and the pitch of 2560 bytes (640 texels of 4) in units
    // of 64, also less one: 639, 479 and 39 pack into 0x271DF27F.
    const uint32_t size = 639 | 479u << 12 | (2560u / 64 - 1) << 24;
    const uint32_t header = memory::AllocateSystem(24, 16);
    const uint32_t words[5] = {0x00040001, memory::PhysicalAddress(data), 0, format, size};
    std::memcpy(memory::GuestBase() + header, words, sizeof words);
    // Repeats the values just written to the header, so the two must be changed together.
    const gpu::SurfaceRef ref{header, memory::PhysicalAddress(data), format, size};
    uint32_t made = 0;
    for (auto _ : state) {
        gpu::TargetRecord* t = b->FindOrMakeTarget(ref, gpu::TARGET_COLOUR);
        benchmark::DoNotOptimize(t);
        // Released before the next iteration, so that the next call has to make a target again.
        b->ReleaseTarget(t);
        if (++made % 64 == 0) {
            state.PauseTiming();
            b->Flush(); // lets the deferred releases go
            state.ResumeTiming();
        }
    }
    // Up to 63 releases can still be waiting after the loop, so they are flushed before the guest
    // memory goes.
    b->Flush();
    memory::FreeSystem(header);
    memory::FreeContiguous(data);
}
BENCHMARK(targetCreation)->Unit(benchmark::kMicrosecond);

// The sampler group of a known stage state: hashed and found.
void samplerGroupLookup(benchmark::State& state) {
    gpu::D3D12Backend* b = Backend(state);
    if (!b) {
        return;
    }
    gpu::DeviceState ds;
    gpu::VertexInput input;
    gpu::StageBindings bindings;
    // The first call is made untimed, so the loop repeats a lookup whose state has been seen
    // before.
    b->BindTexturesAndSamplers(ds, input, bindings);
    uint32_t n = 0;
    for (auto _ : state) {
        b->BindTexturesAndSamplers(ds, input, bindings);
        if (++n % 8000 == 0) {
            state.PauseTiming();
            b->Flush();
            state.ResumeTiming();
        }
    }
    state.counters["groups"] = double(b->SamplerGroupCount());
}
BENCHMARK(samplerGroupLookup);

// Upload allocations of a draw's size mix (constants, vertices, indices).
void uploadAllocation(benchmark::State& state) {
    gpu::D3D12Backend* b = Backend(state);
    if (!b) {
        return;
    }
    gpu::UploadAllocation a;
    uint64_t n = 0;
    for (auto _ : state) {
        // One iteration asks for 2128 + 112 + 12 = 2252 bytes before alignment, about 22.5 MB
        // between two flushes.
        b->AllocateUpload(a, 2128, 256);
        b->AllocateUpload(a, 28 * 4, 16);
        b->AllocateUpload(a, 12, 4);
        benchmark::DoNotOptimize(a.cpu);
        if (++n % 10000 == 0) {
            state.PauseTiming();
            b->Flush();
            state.ResumeTiming();
        }
    }
    // Three allocations per iteration, so the rate is per allocation and not per draw.
    state.SetItemsProcessed(int64_t(state.iterations()) * 3);
}
BENCHMARK(uploadAllocation);

} // namespace
