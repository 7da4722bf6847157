#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <cstring>
#include <memory>

#include "bench/gpu_renderer/bare_vulkan_draw.h"
#include "host/window/window.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/primitive.h"
#include "runtime/gpu/renderer/d3d12_backend.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/settings.h"

// Draws and presents on the machine's Vulkan device (lavapipe in CI), offscreen: the CPU time of
// one draw with warm caches (beside a bare Vulkan recording of a comparable draw), whole frames of
// 500 lit textured quads at render scale 1 and 2, and the present alone.

namespace {

constexpr uint32_t GUEST_W = 640, GUEST_H = 480;
constexpr uint32_t FRAME_DRAWS = 500;

// A renderer and a scene in guest memory for one render scale; one renderer at a time.
struct Scene {
    std::unique_ptr<gpu::D3D12Backend> backend;
    gpu::DeviceState state;
    uint32_t scale = 0;
};

uint32_t Contiguous(uint32_t bytes) {
    return memory::AllocateContiguous(bytes, 0, 0xFFFFFFFF, 4096);
}

uint32_t Header(uint32_t data, uint32_t format, uint32_t size, uint32_t common = 0x00040001) {
    const uint32_t header = memory::AllocateSystem(24, 16);
    const uint32_t words[5] = {common, memory::PhysicalAddress(data), 0, format, size};
    std::memcpy(memory::GuestBase() + header, words, sizeof words);
    return header;
}

// A fixed-function lit, textured, fogged quad over a 640x480 colour target with depth.
void BuildScene(gpu::DeviceState& s) {
    const uint32_t format = 0x20u | 0x12u << 8;
    const uint32_t size = (GUEST_W - 1) | (GUEST_H - 1) << 12 | (GUEST_W * 4 / 64 - 1) << 24;
    const uint32_t colour = Contiguous(GUEST_W * GUEST_H * 4);
    s.colourTarget = {Header(colour, format, size), memory::PhysicalAddress(colour), format, size};
    const uint32_t depth_format = 0x20u | 0x2Au << 8;
    const uint32_t depth = Contiguous(GUEST_W * GUEST_H * 4);
    s.depthTarget = {Header(depth, depth_format, size), memory::PhysicalAddress(depth),
                     depth_format, size};
    s.viewport = {0, 0, GUEST_W, GUEST_H, 0, 1};
    s.zScale = gpu::Z_SCALE_24;
    s.Method(0x358) = 0x01010101;
    s.renderStates[143] = 1;
    s.Method(0x354) = 0x203; // less or equal
    s.Method(0x35C) = 1;

    struct Vertex {
        float p[3], n[3], uv[2];
    };
    const Vertex quad[4] = {{{-0.1f, 0.1f, 0.5f}, {0, 0, -1}, {0, 0}},
                            {{0.1f, 0.1f, 0.5f}, {0, 0, -1}, {1, 0}},
                            {{-0.1f, -0.1f, 0.5f}, {0, 0, -1}, {0, 1}},
                            {{0.1f, -0.1f, 0.5f}, {0, 0, -1}, {1, 1}}};
    const uint32_t vertices = Contiguous(4096);
    std::memcpy(memory::GuestBase() + vertices, quad, sizeof quad);
    s.streams[0] = {Header(vertices, 0, 0, 0x00010001), sizeof(Vertex)};
    s.vertexShaderHandle = 0x112;

    const uint32_t texels = Contiguous(64 * 64 * 4);
    for (uint32_t i = 0; i < 64 * 64; ++i) {
        const uint32_t v = 0xFF000000u | (i * 2654435761u >> 8);
        std::memcpy(memory::GuestBase() + texels + i * 4, &v, 4);
    }
    s.textures[0] = Header(texels, 0x20u | 0x06u << 8 | 1u << 16 | 6u << 20 | 6u << 24, 0);
    uint32_t* t = &s.textureStageStates[0];
    t[3] = t[4] = 2; // linear filtering
    t[12] = 4;       // modulate texture and diffuse
    t[14] = 2;
    t[15] = 0;
    t[16] = 2;
    t[18] = 2;
    s.textureStageStates[32 + 12] = 1;

    for (uint32_t m : {2u, 3u, 256u}) {
        s.transforms[m] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    }
    s.renderStates[102] = 1;
    s.lightEnableMask = 1;
    s.lights[0].type = 3;
    s.lights[0].direction = {0, 0, 1};
    s.lights[0].diffuse = {1, 1, 1, 1};
    s.material.diffuse = {1, 1, 1, 1};
    s.renderStates[92] = 1;
    s.renderStates[93] = 3;
    const float fog_end = 1.0f;
    std::memcpy(&s.renderStates[95], &fog_end, 4);
}

Scene* SceneAt(benchmark::State& state, uint32_t scale) {
    static Scene scene;
    static bool reserved = memory::Reserve();
    if (!reserved) {
        state.SkipWithError("no guest space");
        return nullptr;
    }
    if (scene.scale != scale) {
        if (scene.backend) {
            scene.backend->Flush();
        }
        scene.backend.reset();
        scene.scale = scale;
    }
    if (!scene.backend) {
        settings().width = static_cast<int32_t>(GUEST_W * scale);
        settings().height = static_cast<int32_t>(GUEST_H * scale);
        settings().display_mode = 2;
        settings().vsync = 0;
        host::window::Init(true);
        scene.backend = std::make_unique<gpu::D3D12Backend>();
        if (!scene.backend->Init(GUEST_W, GUEST_H)) {
            scene.backend.reset();
            state.SkipWithError("no renderer");
            return nullptr;
        }
        if (scene.state.colourTarget.header == 0) {
            BuildScene(scene.state);
        }
    }
    return &scene;
}

// Places draw i on a 25 x 20 grid.
void MoveTo(gpu::DeviceState& s, uint32_t i) {
    s.transforms[256][12] = -0.9f + 0.075f * static_cast<float>(i % 25);
    s.transforms[256][13] = -0.9f + 0.09f * static_cast<float>(i / 25 % 20);
}

void Frame(Scene& scene) {
    gpu::D3D12Backend& b = *scene.backend;
    b.Clear(scene.state, 0, nullptr, 0xF3, 0xFF202040u, 1.0f, 0);
    for (uint32_t i = 0; i < FRAME_DRAWS; ++i) {
        MoveTo(scene.state, i);
        b.Draw(scene.state, gpu::PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
    }
    b.Present(scene.state.colourTarget);
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The peer's CPU time of one draw over `draws` draws, submissions left out.
double PeerDrawSeconds(uint64_t draws) {
    static std::unique_ptr<bench_peer::BareVulkanDraw> peer = bench_peer::BareVulkanDraw::Make();
    if (!peer) {
        return 0;
    }
    double seconds = 0;
    for (uint64_t done = 0; done < draws;) {
        const double start = ThreadSeconds();
        for (uint32_t i = 0; i < FRAME_DRAWS && done < draws; ++i, ++done) {
            peer->Draw(-0.9f + 0.075f * static_cast<float>(i % 25),
                       -0.9f + 0.09f * static_cast<float>(i / 25 % 20));
        }
        seconds += ThreadSeconds() - start;
        peer->Submit();
    }
    return seconds / static_cast<double>(draws);
}

// The CPU time of one draw, caches warm; the command list is submitted every 500 draws. The peer
// records as many draws after it, in the same run.
void drawWarm(benchmark::State& state) {
    Scene* scene = SceneAt(state, 1);
    if (!scene) {
        return;
    }
    gpu::D3D12Backend& b = *scene->backend;
    Frame(*scene);
    uint32_t i = 0;
    double ours = 0, start = ThreadSeconds();
    for (auto _ : state) {
        MoveTo(scene->state, i);
        b.Draw(scene->state, gpu::PRIMITIVE_TRIANGLE_STRIP, 0, 4, nullptr);
        if (++i % FRAME_DRAWS == 0) {
            state.PauseTiming();
            ours += ThreadSeconds() - start;
            b.Present(scene->state.colourTarget);
            start = ThreadSeconds();
            state.ResumeTiming();
        }
    }
    ours += ThreadSeconds() - start;
    b.Flush(); // nothing may be in flight when the process ends
    state.counters["compiles"] = static_cast<double>(b.Shaders().CompileCount());
    state.counters["drawCalls"] = static_cast<double>(b.Stats().drawCalls);
    const double ours_us = ours / static_cast<double>(state.iterations()) * 1e6;
    const double peer_us = PeerDrawSeconds(state.iterations()) * 1e6;
    state.counters["ours_us"] = ours_us;
    state.counters["bare_vulkan_us"] = peer_us;
    state.counters["ratio"] = peer_us > 0 ? ours_us / peer_us : 0;
}
BENCHMARK(drawWarm)->Unit(benchmark::kMicrosecond);

// Whole frames: a clear, 500 draws and the present, GPU work included (three frames in flight).
void frame500(benchmark::State& state) {
    Scene* scene = SceneAt(state, static_cast<uint32_t>(state.range(0)));
    if (!scene) {
        return;
    }
    Frame(*scene);
    for (auto _ : state) {
        Frame(*scene);
    }
    scene->backend->Flush();
    state.SetItemsProcessed(state.iterations()); // items per second: frames per second
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(frame500)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The present alone: the final blit of a 640x480 front buffer, the overlay pass, the swap.
void present(benchmark::State& state) {
    Scene* scene = SceneAt(state, 1);
    if (!scene) {
        return;
    }
    gpu::D3D12Backend& b = *scene->backend;
    b.Present(scene->state.colourTarget);
    for (auto _ : state) {
        b.Present(scene->state.colourTarget);
    }
    b.Flush();
}
BENCHMARK(present)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
