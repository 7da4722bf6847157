// Costs of the dispatcher: one lock for every kernel wait, a wake-up of its own for each waiting
// thread. The event ping-pong runs with idle waiters on other objects (which a signal must not
// disturb) and with and without the short spin before sleeping, beside the same ping-pong on a
// plain condition variable and on a bare futex word, and on one core beside a futex ping-pong on
// that core; the last benchmark prints the ratios.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/threads/wake_word.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t BENCH_ORDINAL = 398; // a free ordinal: guest threads start here
constexpr int ROUND_TRIPS_PER_ITERATION = 200;

// Median round trips of the runs so far, by name, for the ratios at the end.
std::map<std::string, double>& Medians() {
    static std::map<std::string, double> medians;
    return medians;
}

std::function<void()>& GuestBody() {
    static std::function<void()> body;
    return body;
}

// Starts a guest thread whose start routine is the bench export, running `body`.
std::shared_ptr<kernel::Thread> StartGuest(std::function<void()> body) {
    kernel::InitExports();
    static std::once_flag once;
    std::call_once(once, [] {
        kernel::KernelExport entry;
        entry.name = "BenchBody";
        entry.convention = kernel::CallingConvention::Cdecl;
        entry.handler = [](X86Context&, uint8_t*) {
            std::function<void()> body = std::move(GuestBody());
            GuestBody() = nullptr;
            body();
        };
        kernel::registerKernelExport(BENCH_ORDINAL, entry);
    });
    // One start at a time: the body is handed over through one slot.
    while (true) {
        {
            std::lock_guard guard(kernel::DispatcherLock());
            if (!GuestBody()) {
                GuestBody() = std::move(body);
                break;
            }
        }
        std::this_thread::yield();
    }
    kernel::GuestThreadStart start;
    start.routine = KERNEL_PSEUDO_BASE + 4 * BENCH_ORDINAL;
    start.name = "bench";
    auto thread = kernel::CreateGuestThread(start);
    while (true) {
        std::lock_guard guard(kernel::DispatcherLock());
        if (!GuestBody()) {
            break;
        }
    }
    return thread;
}

uint32_t Wait(const std::shared_ptr<kernel::Object>& object) {
    return kernel::WaitForObjects({&object, 1}, false, nullptr, false);
}

void Join(const std::shared_ptr<kernel::Thread>& thread) {
    const std::shared_ptr<kernel::Object> object = thread;
    Wait(object);
}

int64_t Percentile(std::vector<int64_t>& samples, double fraction) {
    if (samples.empty()) {
        return 0;
    }
    const size_t index =
        std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                     samples.end());
    return samples[index];
}

// Runs the calling thread, and the threads it starts, on one core of its set while it lives.
class OneCore {
public:
    explicit OneCore(bool on) : m_on(on) {
        if (!m_on || sched_getaffinity(0, sizeof m_saved, &m_saved) != 0) {
            m_on = false;
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
        // The spin decisions count the cores again within 100 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    ~OneCore() {
        if (m_on) {
            sched_setaffinity(0, sizeof m_saved, &m_saved);
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
        }
    }

private:
    bool m_on;
    cpu_set_t m_saved{};
};

void ReportRoundTrips(benchmark::State& state, std::vector<int64_t>& samples,
                      const std::string& name) {
    state.SetItemsProcessed(static_cast<int64_t>(samples.size()));
    const double median = static_cast<double>(Percentile(samples, 0.5));
    state.counters["rtt_median_ns"] = median;
    state.counters["rtt_p99_ns"] = static_cast<double>(Percentile(samples, 0.99));
    Medians()[name] = median;
}

// Two guest threads pass a synchronization event back and forth; `idle` more threads wait on
// events of their own that are never signalled. The second argument is 1 with the spin before
// sleeping, 0 without; the third is 1 for a run on one core.
void BM_EventPingPong(benchmark::State& state) {
    const auto idle_count = static_cast<int>(state.range(0));
    const bool spin = state.range(1) != 0;
    const OneCore one_core(state.range(2) != 0);
    kernel::SetWaitSpin(spin ? kernel::DEFAULT_WAIT_SPIN : std::chrono::nanoseconds(0));
    const auto ping = kernel::MakeEvent(false, false);
    const auto pong = kernel::MakeEvent(false, false);
    const auto go = kernel::MakeEvent(false, false);
    const auto done = kernel::MakeEvent(false, false);
    const auto stop_idle = kernel::MakeEvent(true, false);
    std::atomic<bool> stop{false};
    std::vector<int64_t> samples;
    samples.reserve(1 << 20);

    std::vector<std::thread> idle;
    for (int i = 0; i < idle_count; ++i) {
        idle.emplace_back([&] {
            const auto own = kernel::MakeEvent(false, false);
            const std::shared_ptr<kernel::Object> objects[] = {own, stop_idle};
            kernel::WaitForObjects(objects, false, nullptr, false);
        });
    }
    while (true) {
        std::lock_guard guard(kernel::DispatcherLock());
        if (static_cast<int>(stop_idle->waiters.size()) == idle_count) {
            break;
        }
    }

    const auto responder = StartGuest([&] {
        for (;;) {
            Wait(ping);
            if (stop.load(std::memory_order_relaxed)) {
                return;
            }
            kernel::SetEvent(pong);
        }
    });
    const auto initiator = StartGuest([&] {
        for (;;) {
            Wait(go);
            if (stop.load(std::memory_order_relaxed)) {
                return;
            }
            for (int i = 0; i < ROUND_TRIPS_PER_ITERATION; ++i) {
                const auto start = Clock::now();
                kernel::SetEvent(ping);
                Wait(pong);
                samples.push_back((Clock::now() - start).count());
            }
            kernel::SetEvent(done);
        }
    });

    for (auto _ : state) {
        kernel::SetEvent(go);
        Wait(done);
    }
    stop = true;
    kernel::SetEvent(go);
    kernel::SetEvent(ping);
    Join(initiator);
    Join(responder);
    kernel::SetEvent(stop_idle);
    for (auto& thread : idle) {
        thread.join();
    }
    kernel::SetWaitSpin(kernel::DEFAULT_WAIT_SPIN);
    ReportRoundTrips(state, samples,
                     "event/" + std::to_string(idle_count) + (spin ? "/spin" : "/nospin") +
                         (state.range(2) ? "/onecore" : ""));
}
BENCHMARK(BM_EventPingPong)
    ->ArgNames({"idle", "spin", "one_core"})
    ->ArgsProduct({{0, 8, 32, 128}, {1, 0}, {0}})
    ->Args({0, 1, 1})
    ->UseRealTime();

// The peer: the same round trip between two host threads on one mutex and two condition
// variables.
void BM_ConditionVariablePingPong(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable ping_changed;
    std::condition_variable pong_changed;
    uint64_t ping = 0;
    uint64_t pong = 0;
    bool stop = false;
    std::thread responder([&] {
        std::unique_lock guard(lock);
        uint64_t seen = 0;
        for (;;) {
            ping_changed.wait(guard, [&] { return ping != seen || stop; });
            if (stop) {
                return;
            }
            seen = ping;
            pong = seen;
            pong_changed.notify_one();
        }
    });
    std::vector<int64_t> samples;
    for (auto _ : state) {
        for (int i = 0; i < ROUND_TRIPS_PER_ITERATION; ++i) {
            const auto start = Clock::now();
            std::unique_lock guard(lock);
            const uint64_t target = ++ping;
            ping_changed.notify_one();
            pong_changed.wait(guard, [&] { return pong == target; });
            guard.unlock();
            samples.push_back((Clock::now() - start).count());
        }
    }
    {
        std::lock_guard guard(lock);
        stop = true;
    }
    ping_changed.notify_one();
    responder.join();
    ReportRoundTrips(state, samples, "condition_variable");
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

// The floor: the same round trip on two bare futex words (on one core when the argument is 1).
void BM_FutexPingPong(benchmark::State& state) {
    const OneCore one_core(state.range(0) != 0);
    std::atomic<uint32_t> ping{0};
    std::atomic<uint32_t> pong{0};
    std::atomic<bool> stop{false};
    std::thread responder([&] {
        uint32_t seen = 0;
        for (;;) {
            uint32_t now;
            while ((now = ping.load()) == seen) {
                host::threads::SleepWhileEqual(ping, seen, -1);
            }
            if (stop.load()) {
                return;
            }
            seen = now;
            pong.store(seen);
            host::threads::WakeSleepers(pong, 1);
        }
    });
    std::vector<int64_t> samples;
    for (auto _ : state) {
        for (int i = 0; i < ROUND_TRIPS_PER_ITERATION; ++i) {
            const auto start = Clock::now();
            const uint32_t target = ping.fetch_add(1) + 1;
            host::threads::WakeSleepers(ping, 1);
            uint32_t now;
            while ((now = pong.load()) != target) {
                host::threads::SleepWhileEqual(pong, now, -1);
            }
            samples.push_back((Clock::now() - start).count());
        }
    }
    stop = true;
    ping.fetch_add(1);
    host::threads::WakeSleepers(ping, 1);
    responder.join();
    ReportRoundTrips(state, samples, state.range(0) ? "futex/onecore" : "futex");
}
BENCHMARK(BM_FutexPingPong)->ArgName("one_core")->Arg(0)->Arg(1)->UseRealTime();

// The ratios of the medians measured above (0 where a run was filtered out).
void BM_PingPongRatios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto& medians = Medians();
    const auto ratio = [&](const std::string& a, const std::string& b) {
        return medians.count(a) && medians.count(b) && medians[b] > 0 ? medians[a] / medians[b]
                                                                      : 0.0;
    };
    state.counters["idle128_to_idle0"] = ratio("event/128/spin", "event/0/spin");
    state.counters["idle128_to_idle0_nospin"] = ratio("event/128/nospin", "event/0/nospin");
    state.counters["idle0_to_cv"] = ratio("event/0/spin", "condition_variable");
    state.counters["idle0_nospin_to_cv"] = ratio("event/0/nospin", "condition_variable");
    state.counters["idle0_to_futex"] = ratio("event/0/spin", "futex");
    state.counters["nospin_to_spin"] = ratio("event/0/nospin", "event/0/spin");
    state.counters["one_core_to_futex"] = ratio("event/0/spin/onecore", "futex/onecore");
}
BENCHMARK(BM_PingPongRatios)->Iterations(1);

// Four producers release a semaphore one count at a time, four consumers take the counts.
void BM_SemaphoreProducersConsumers(benchmark::State& state) {
    constexpr int SIDES = 4;
    constexpr int ITEMS_PER_THREAD = 5000;
    for (auto _ : state) {
        const auto semaphore = kernel::MakeSemaphore(0, INT32_MAX);
        std::vector<std::thread> threads;
        for (int i = 0; i < SIDES; ++i) {
            threads.emplace_back([&] {
                for (int n = 0; n < ITEMS_PER_THREAD; ++n) {
                    kernel::ReleaseSemaphore(semaphore, 1, nullptr);
                }
            });
            threads.emplace_back([&] {
                for (int n = 0; n < ITEMS_PER_THREAD; ++n) {
                    Wait(semaphore);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    state.SetItemsProcessed(state.iterations() * SIDES * ITEMS_PER_THREAD);
}
BENCHMARK(BM_SemaphoreProducersConsumers)->UseRealTime()->Unit(benchmark::kMillisecond);

// How much later than asked KeDelayExecutionThread(1 ms) returns on a guest thread, called as
// the guest calls it.
void BM_DelayExecutionOneMillisecond(benchmark::State& state) {
    kernel::InitExports();
    const uint32_t interval = memory::AllocateSystem(16, 16);
    const int64_t one_ms = -10'000;
    std::memcpy(memory::GuestBase() + interval, &one_ms, 8);
    const uint32_t ordinal = kernel::ExportOrdinal("KeDelayExecutionThread");
    const auto go = kernel::MakeEvent(false, false);
    const auto done = kernel::MakeEvent(false, false);
    std::atomic<bool> stop{false};
    std::vector<int64_t> overshoot;
    const auto sleeper = StartGuest([&] {
        X86Context& context = *kernel::CurrentThread()->context;
        for (;;) {
            Wait(go);
            if (stop) {
                return;
            }
            const uint32_t saved_esp = context.esp;
            context.esp -= 16;
            const uint32_t words[4] = {0x00012345, 0, 0, interval}; // return, mode, alertable
            std::memcpy(memory::GuestBase() + context.esp, words, sizeof(words));
            const auto start = Clock::now();
            kernel::CallExport(context, memory::GuestBase(), ordinal);
            overshoot.push_back((Clock::now() - start).count() - 1'000'000);
            context.esp = saved_esp;
            kernel::SetEvent(done);
        }
    });
    for (auto _ : state) {
        kernel::SetEvent(go);
        Wait(done);
    }
    stop = true;
    kernel::SetEvent(go);
    Join(sleeper);
    state.counters["overshoot_median_ns"] = static_cast<double>(Percentile(overshoot, 0.5));
    state.counters["overshoot_p99_ns"] = static_cast<double>(Percentile(overshoot, 0.99));
    memory::FreeSystem(interval);
}
BENCHMARK(BM_DelayExecutionOneMillisecond)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
