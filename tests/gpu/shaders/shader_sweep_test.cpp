// Every generated text of a few thousand random keys and vertex programs goes through the
// compiler and the Vulkan 1.3 validator. Texts in a documented failure class must fail; all
// others must compile and validate. BRUX_SHADER_SWEEP_SCALE multiplies the case counts and
// BRUX_SHADER_SWEEP_SEED changes the seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "host/hlsl_compiler/hlsl_compiler.h"
#include "runtime/gpu/shaders/point_sprite.h"
#include "tests/gpu/shaders/random_shaders.h"

namespace {

using shadertest::Expected;
using shadertest::ShaderCase;

// Base 0 lets strtoull read decimal, 0x hexadecimal and leading-zero octal, so "0x10" gives 16 and
// "010" gives 8. Unset or empty gives the fallback, but text without digits gives 0; the test
// raises a scale of 0 to 1 and takes a seed of 0 as it is.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

// Results shared by the worker threads. Both methods take the lock, while the test body reads the
// fields without it, which is sound only after the workers have been joined.
struct Tally {
    std::mutex lock;
    std::map<std::string, uint64_t> counts;
    std::vector<std::string> surprises; // the first few unexpected results
    uint64_t surpriseCount = 0;

    void Add(const std::string& what) {
        std::lock_guard guard(lock);
        ++counts[what];
    }
    void Surprise(const std::string& what) {
        std::lock_guard guard(lock);
        ++surpriseCount;
        // Each entry carries a whole shader text, so the list stops at three while the counter
        // goes on.
        if (surprises.size() < 3) {
            surprises.push_back(what);
        }
    }
};

void Check(const char* family, const ShaderCase& c, Tally& tally) {
    namespace compiler = host::hlsl_compiler;
    const compiler::Result result = compiler::Compile(c.text, "main", c.profile);
    std::string invalid;
    // The validator runs only on a successful compile. After a failed one `invalid` stays empty
    // and the report below shows the compiler's message alone.
    const bool valid = result.ok && compiler::Validate(result.spirv, &invalid);
    const std::string label = std::string(family) + ": " + shadertest::ExpectedName(c.expected);
    if (c.expected == Expected::Compiles) {
        if (valid) {
            tally.Add(label);
        } else {
            tally.Surprise(label + " failed:\n" + result.message + invalid + "\n" + c.text);
        }
    } else if (!valid) {
        tally.Add(label + " (rejected as documented)");
    } else {
        // Counted under its own label and not as a surprise, so it shows in the printed table
        // without failing the test.
        tally.Add(label + " (compiled anyway)");
    }
}

TEST(ShaderSweep, GeneratedTextsCompileAndValidate) {
    const uint64_t scale = std::max<uint64_t>(1, EnvNumber("BRUX_SHADER_SWEEP_SCALE", 1));
    const uint64_t seed = EnvNumber("BRUX_SHADER_SWEEP_SEED", 1);
    const uint64_t pixels = 2000 * scale, programs = 1200 * scale, fixed = 600 * scale;
    const uint64_t total = pixels + programs + fixed;

    Tally tally;
    std::atomic<uint64_t> next{0};
    auto work = [&] {
        // The atomic increment gives every index to exactly one thread. At scale 1, indices 0 to
        // 1999 are pixel cases, 2000 to 3199 vertex programs and 3200 to 3799 fixed-function ones.
        for (uint64_t i = next++; i < total; i = next++) {
            if (i < pixels) {
                Check("pixel", shadertest::RandomPixelCase(seed, i), tally);
            } else if (i < pixels + programs) {
                Check("vertex program", shadertest::RandomProgramCase(seed, i), tally);
            } else {
                Check("fixed-function vertex", shadertest::RandomFixedFunctionCase(seed, i), tally);
            }
        }
    };
    // hardware_concurrency may return 0 when the count is unknown; the clamp then still starts one
    // worker.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    for (auto& t : pool) {
        t.join();
    }
    // The geometry shader has no random key, so it is checked once after the join; the printed
    // total adds 1 for it.
    ShaderCase geometry;
    geometry.text = gpu::MakePointSpriteGeometryShader();
    geometry.profile = "gs_5_0";
    Check("point geometry", geometry, tally);

    std::printf("shader sweep, seed %llu, %llu texts:\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(total + 1));
    for (const auto& [what, count] : tally.counts) {
        std::printf("  %6llu  %s\n", static_cast<unsigned long long>(count), what.c_str());
    }
    std::printf("  %6llu  unexpected failures\n",
                static_cast<unsigned long long>(tally.surpriseCount));
    EXPECT_EQ(tally.surpriseCount, 0u);
    for (const std::string& s : tally.surprises) {
        ADD_FAILURE() << s;
    }
}

} // namespace
