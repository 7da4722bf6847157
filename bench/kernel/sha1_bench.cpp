// The kernel's SHA-1 beside the system's sha1sum on the same bytes; the last benchmark prints
// the ratio of the two rates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "runtime/kernel/sha1.h"

namespace {

constexpr size_t INPUT_BYTES = 64u << 20;
constexpr size_t GUEST_CHUNK_BYTES = 4096; // as a game feeds XcSHAUpdate

// The input, in memory and in a file of its own that is removed at exit.
struct Input {
    std::vector<uint8_t> bytes;
    std::filesystem::path file;

    Input() : bytes(INPUT_BYTES) {
        std::mt19937_64 random(18);
        // Fills eight bytes per random word. INPUT_BYTES is a multiple of 8, so no tail is left at
        // zero.
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t word = random();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        // The process id keeps the files of two runs at the same time apart.
        file = std::filesystem::temp_directory_path() /
               ("brux_sha1_bench_" + std::to_string(getpid()) + ".bin");
        // The stream is closed when the constructor ends, so the data is flushed before sha1sum
        // opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ~Input() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::filesystem::remove(file, ignored);
    }
};

Input& TheInput() {
    // Built on first use and shared by the benchmarks, so a run that selects neither hashing
    // benchmark writes no file.
    static Input input;
    return input;
}

std::string Hex(const kernel::Sha1::Digest& digest) {
    std::string text;
    // Two hex digits and the terminating null; byte 0x0a gives "0a", and a 20-byte digest gives 40
    // characters.
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Bytes per second, handed from the two hashing benchmarks to BM_Sha1Ratio, which must therefore
// run last; 0 means no rate was recorded.
double g_kernel_rate = 0;
double g_sha1sum_rate = 0;

double Rate(benchmark::State& state, double seconds) {
    return seconds > 0 ? static_cast<double>(state.iterations()) * INPUT_BYTES / seconds : 0;
}

void BM_KernelSha1(benchmark::State& state) {
    const Input& input = TheInput();
    const bool chunked = state.range(0) != 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kernel::Sha1 sha;
        // Unchunked, the step is the whole input and the loop runs once; chunked, it makes 64 MiB
        // / 4096 = 16,384 updates.
        const size_t step = chunked ? GUEST_CHUNK_BYTES : input.bytes.size();
        for (size_t at = 0; at < input.bytes.size(); at += step) {
            sha.Update(input.bytes.data() + at, std::min(step, input.bytes.size() - at));
        }
        benchmark::DoNotOptimize(sha.Final());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * INPUT_BYTES));
    // Only the single-update run feeds the ratio; the chunked run must not overwrite its rate.
    if (!chunked) {
        g_kernel_rate = Rate(state, seconds);
    }
}
BENCHMARK(BM_KernelSha1)->ArgName("chunked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: sha1sum reading the same bytes from the file (in the page cache after the first).
void BM_Sha1sumTool(benchmark::State& state) {
    const Input& input = TheInput();
    const std::string expected = Hex(kernel::Sha1Of(input.bytes.data(), input.bytes.size()));
    const std::string command = "sha1sum '" + input.file.string() + "'";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The timing runs from popen to pclose, so it includes starting the shell and the tool as
        // well as reading and hashing.
        FILE* pipe = popen(command.c_str(), "r");
        char line[128] = {};
        const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!read || status != 0) {
            state.SkipWithError("sha1sum did not run");
            return;
        }
        // sha1sum prints the digest before the file name, so the first 40 characters are what to
        // compare. A mismatch returns early and records no rate.
        if (std::string(line).substr(0, 40) != expected) {
            state.SkipWithError("sha1sum and the kernel disagree");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * INPUT_BYTES));
    g_sha1sum_rate = Rate(state, seconds);
}
// The hashing happens in a child process, whose work this thread's CPU time would not show, so
// wall time is used.
BENCHMARK(BM_Sha1sumTool)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Sha1Ratio(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.counters["kernel_MBps"] = g_kernel_rate / 1e6;
    state.counters["sha1sum_MBps"] = g_sha1sum_rate / 1e6;
    // Above 1 the kernel's SHA-1 is the faster one; 0 stands for a missing sha1sum rate and avoids
    // dividing by zero.
    state.counters["kernel_to_sha1sum"] = g_sha1sum_rate > 0 ? g_kernel_rate / g_sha1sum_rate : 0;
}
BENCHMARK(BM_Sha1Ratio)->Iterations(1);

} // namespace
