// Reading the controller ports with four virtual gamepads attached.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/gamepad/gamepad.h"
#include "runtime/devices/input/ports.h"
#include "runtime/devices/xapi/xapi.h"
#include "runtime/kernel/memory.h"

namespace {

namespace pad = host::gamepad;

struct FourPads {
    FourPads() {
        setenv("XBE_CONTROLS", "/nonexistent/controls.toml", 1);
        input::Init();
        for (const char* name : {"Bench 1", "Bench 2", "Bench 3", "Bench 4"}) {
            ids.push_back(pad::AttachVirtualGamepad(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        input::ReadPad(0);
    }
    std::vector<pad::JoystickId> ids;
};

FourPads& Pads() {
    static FourPads pads;
    return pads;
}

// The state poll of the console services: all four ports, mostly within one SDL tick.
void BM_ReadPadFourPorts(benchmark::State& state) {
    Pads();
    for (auto _ : state) {
        for (uint32_t port = 0; port < input::PORT_COUNT; ++port) {
            benchmark::DoNotOptimize(input::ReadPad(port));
        }
    }
}
// Reads wait on SDL's joystick thread now and then, which costs time but no CPU: the run is
// sized by the clock, or on a busy machine the CPU-time target would take minutes to reach.
BENCHMARK(BM_ReadPadFourPorts)->UseRealTime();

// The same with SDL's device update each time, as when polls are a millisecond or more apart.
void BM_ReadPadFourPortsWithDeviceUpdate(benchmark::State& state) {
    Pads();
    for (auto _ : state) {
        const uint64_t tick = pad::GetTicks();
        while (pad::GetTicks() == tick) {
        }
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t port = 0; port < input::PORT_COUNT; ++port) {
            benchmark::DoNotOptimize(input::ReadPad(port));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ReadPadFourPortsWithDeviceUpdate)->UseManualTime()->Iterations(200);

// One poll of the console services: the four ports into the game's device-tracking words.
void BM_PollFourPorts(benchmark::State& state) {
    Pads();
    const uint32_t words = xapi::EDITION_DEVICES.gamepad_type;
    if (!memory::Reserve() || !memory::Commit(words & ~(memory::PAGE_BYTES - 1),
                                              2 * memory::PAGE_BYTES, memory::PAGE_READWRITE)) {
        state.SkipWithError("no guest memory");
        return;
    }
    for (auto _ : state) {
        xapi::PollPorts();
    }
}
BENCHMARK(BM_PollFourPorts)->UseRealTime();

} // namespace
