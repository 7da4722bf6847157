#include <benchmark/benchmark.h>

#include "runtime/shell/log.h"

// A dropped level must cost next to nothing: it returns before formatting.
static void droppedTraceLine(benchmark::State& state) {
    for (auto _ : state) {
        logMessage(1, "trace %d %s", 42, "text");
    }
}
BENCHMARK(droppedTraceLine);
