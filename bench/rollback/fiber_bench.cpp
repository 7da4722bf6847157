// A fiber switch there and back, beside the same round trip through swapcontext (which saves the
// signal mask with a system call each way); the ratio is printed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ucontext.h>

#include "runtime/netplay/tasks/fiber.h"

namespace {

void Bouncer(void*) {
    for (;;) {
        sfiber::SwitchTo(-1);
    }
}

double g_fiber_ns = 0;
double g_ucontext_ns = 0;

double NanosecondsPerIteration(benchmark::State& state, std::chrono::steady_clock::duration spent) {
    return std::chrono::duration<double, std::nano>(spent).count() /
           static_cast<double>(state.iterations());
}

void BM_FiberSwitchRoundTrip(benchmark::State& state) {
    const int fiber = sfiber::Create(&Bouncer, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sfiber::SwitchTo(fiber);
    }
    g_fiber_ns = NanosecondsPerIteration(state, std::chrono::steady_clock::now() - start);
    sfiber::Destroy(fiber);
}
BENCHMARK(BM_FiberSwitchRoundTrip);

// The address checker warns at the first swapcontext (it cannot follow the switch), and a
// sanitizer build's ratio says nothing: the peer runs in the plain build only.
#if !defined(__SANITIZE_ADDRESS__)
ucontext_t g_main_context;
ucontext_t g_peer_context;
char g_peer_stack[1 << 16];

void PeerBouncer() {
    for (;;) {
        swapcontext(&g_peer_context, &g_main_context);
    }
}

void BM_UcontextRoundTrip(benchmark::State& state) {
    getcontext(&g_peer_context);
    g_peer_context.uc_stack.ss_sp = g_peer_stack;
    g_peer_context.uc_stack.ss_size = sizeof(g_peer_stack);
    g_peer_context.uc_link = nullptr;
    makecontext(&g_peer_context, &PeerBouncer, 0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        swapcontext(&g_main_context, &g_peer_context);
    }
    g_ucontext_ns = NanosecondsPerIteration(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_UcontextRoundTrip);
#endif

struct Ratio {
    ~Ratio() {
        if (g_fiber_ns > 0 && g_ucontext_ns > 0) {
            std::printf("fiber round trip %.1f ns, swapcontext %.1f ns: %.1fx faster\n", g_fiber_ns,
                        g_ucontext_ns, g_ucontext_ns / g_fiber_ns);
        }
    }
} g_ratio;

} // namespace
