// Text generation per shader, compile time per shader and the cost of a cache hit.

#include <benchmark/benchmark.h>

#include "host/hlsl_compiler/hlsl_compiler.h"
#include "runtime/gpu/device_state.h"
#include "runtime/gpu/shader_cache.h"
#include "runtime/gpu/vertex_input.h"
#include "tests/gpu/shaders/random_shaders.h"

namespace {

// Making the random case is part of the timed work, as its text comes with it. The index wraps at
// 256, so long runs cycle through the same cases of seed 7.
void BM_GeneratePixelShader(benchmark::State& state) {
    uint64_t i = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto c = shadertest::RandomPixelCase(7, i++ % 256);
        bytes += c.text.size();
        benchmark::DoNotOptimize(c.text.data());
    }
    // The mean text length over the run, which helps tell a slower generator from longer shaders.
    state.counters["bytes/shader"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_GeneratePixelShader);

void BM_TranslateVertexProgram(benchmark::State& state) {
    // Inputs are drawn beforehand, so unlike in the pixel shader benchmark only the translation
    // itself is timed.
    std::vector<shadertest::ProgramInput> inputs;
    for (uint64_t i = 0; i < 256; ++i) {
        inputs.push_back(shadertest::RandomProgramInput(7, i));
    }
    size_t at = 0;
    for (auto _ : state) {
        const auto& in = inputs[at++ % inputs.size()];
        const std::string text = gpu::TranslateVertexProgram(in.program, in.mask, in.conversions);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_TranslateVertexProgram);

// Times the whole making of a case, random state included, over the same cycle of 256 indices.
void BM_FixedFunctionVertexShader(benchmark::State& state) {
    uint64_t i = 0;
    for (auto _ : state) {
        const auto c = shadertest::RandomFixedFunctionCase(7, i++ % 256);
        benchmark::DoNotOptimize(c.text.data());
    }
}
BENCHMARK(BM_FixedFunctionVertexShader);

// Compile time per shader (with legalisation and validation), texts made beforehand.
template <shadertest::ShaderCase (*Make)(uint64_t, uint64_t)>
void BM_Compile(benchmark::State& state) {
    std::vector<shadertest::ShaderCase> cases;
    // The bound is on the cases kept, not on the index: cases not expected to compile are passed
    // over until 64 are found. A Make that yields too few of them would keep this loop running for
    // good.
    for (uint64_t i = 0; cases.size() < 64; ++i) {
        auto c = Make(11, i);
        if (c.expected == shadertest::Expected::Compiles) {
            cases.push_back(std::move(c));
        }
    }
    size_t at = 0;
    for (auto _ : state) {
        const auto& c = cases[at++ % cases.size()];
        auto result = host::hlsl_compiler::Compile(c.text, "main", c.profile);
        benchmark::DoNotOptimize(result.spirv.data());
    }
}
// The template argument picks the generator, and Name replaces the instantiation's spelling in the
// results.
BENCHMARK(BM_Compile<shadertest::RandomPixelCase>)
    ->Name("BM_CompilePixelShader")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile<shadertest::RandomProgramCase>)
    ->Name("BM_CompileVertexProgram")
    ->Unit(benchmark::kMillisecond);

// A hit in the blob cache: hashing the profile, entry and text, then one map lookup.
void BM_BlobCacheHit(benchmark::State& state) {
    gpu::ShaderCache cache;
    shadertest::ShaderCase c;
    uint64_t key = 0;
    // The body runs only after a failed compile, so on leaving the loop c is the very shader whose
    // blob the cache has just returned. The timed calls then repeat that same request.
    for (uint64_t i = 0; !cache.CompileHlsl(c.text, "main", c.profile, key); ++i) {
        c = shadertest::RandomPixelCase(3, i);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.CompileHlsl(c.text, "main", c.profile, key));
    }
    state.counters["text bytes"] = double(c.text.size());
}
BENCHMARK(BM_BlobCacheHit);

// A draw's pixel shader selection once its key is known: key, hash, shader-cache lookup.
void BM_PixelSelectionHit(benchmark::State& state) {
    gpu::ShaderCache cache;
    gpu::DeviceState device;
    device.vertexShaderHandle = 0x144;
    device.textureStageStates[12] = 4;
    device.textureStageStates[14] = 2;
    gpu::VertexInput input;
    input.attributeMask = 1;
    // Only the first stage is given a texture; the other three entries are value-initialised.
    const std::array<gpu::StageTexture, 4> textures{gpu::StageTexture{1, 0, 0, 0}};
    gpu::DrawShaders shaders;
    // Both selections run once untimed with the same shaders object, so the pixel shader is
    // already made when the loop repeats the second call with unchanged inputs.
    cache.SelectVertexShader(device, input, 30, shaders);
    cache.SelectPixelShader(device, input, textures, shaders);
    for (auto _ : state) {
        cache.SelectPixelShader(device, input, textures, shaders);
        benchmark::DoNotOptimize(shaders.ps);
    }
}
BENCHMARK(BM_PixelSelectionHit);

} // namespace
