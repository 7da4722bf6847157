#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/shell/log.h"

namespace {

// A dropped level must cost next to nothing: it returns before formatting.
void droppedTraceLine(benchmark::State& state) {
    for (auto _ : state) {
        logMessage(1, "trace %d %s", 42, "text");
    }
}
BENCHMARK(droppedTraceLine);

// Written lines per second, each flushed to the file at once; standard error goes to /dev/null.
void writtenInfoLines(benchmark::State& state) {
    if (state.thread_index() == 0) {
        // The log grows by every line the run writes: its folder goes when the program ends.
        static const struct LogFolder {
            std::filesystem::path path = std::filesystem::temp_directory_path() /
                                         ("brux-log-bench-" + std::to_string(getpid()));
            bool opened = (std::freopen("/dev/null", "w", stderr), openLog(path, "bench", false));
            ~LogFolder() {
                std::error_code error;
                std::filesystem::remove_all(path, error);
            }
        } folder;
        benchmark::DoNotOptimize(folder.opened);
    }
    for (auto _ : state) {
        logMessage(4, "netplay: frame %u: input %08X from thread %d", 1234u, 0xDEADBEEFu,
                   state.thread_index());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(writtenInfoLines)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
