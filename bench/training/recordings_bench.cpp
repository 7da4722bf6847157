/*
 * Measures the cost of one frame of dummy playback and of saving and loading a full recordings
 * file. A fake frame-data source and a fake dummy, both driven by one frame counter, take the
 * game's place in the playback loop. Setting them up ends by resetting the recording state, so the
 * slots must be filled after it. The two file benchmarks need none of that: they share one path,
 * made unique by the process id, and delete its directory when done.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/training/framedata/framedata.h"
#include "runtime/training/framedata/module.h"
#include "runtime/training/recordings/recordings.h"

namespace {

uint32_t g_dummy_frame = 0;
uint64_t g_driven = 0;

record::Slots fullSlots() {
    record::Slots slots;
    for (size_t i = 0; i < record::SLOT_COUNT; ++i) {
        slots[i].style = static_cast<int32_t>(i);
        for (size_t f = 0; f < record::MAX_FRAMES; ++f) {
            // Neighbouring frames differ in the first field: slot 2, frame 3 gives 3 * 7 + 2 = 23,
            // and 23 & 0xA00F is 7. The last field is true for 45 frames, then false for 45.
            slots[i].frames.push_back(
                {static_cast<uint32_t>(f * 7 + i) & 0xA00F, 0x807F807F, f % 90 < 45});
        }
    }
    return slots;
}

// Both fighters read and able to act, and a dummy that only counts its drives.
void install() {
    framedata::ResetForTests();
    framedata::FrameDataOps ops;
    ops.applies = [] { return true; };
    ops.frame = [] { return g_dummy_frame; };
    ops.sample = [](int, framedata::FighterSample& out) {
        out.canAct = out.neutral = true;
        return true;
    };
    framedata::Install(ops);
    framedata::StepFrameStart({});
    record::RecordDummy dummy;
    dummy.frame = [] { return g_dummy_frame; };
    dummy.held = [] { return false; };
    // Changes side every 600 frames: left at frame 599, right at 600.
    dummy.facesLeft = [] { return (g_dummy_frame / 600) % 2 == 0; };
    dummy.drive = [](int, const record::DummyInput& in, record::DummyInput& out) {
        out = in;
        ++g_driven;
    };
    record::SetDummy(dummy);
    record::ResetForTests();
}

// 0x70 is the Win32 virtual key of F1, so `fkey` counts from 1 and 12 gives 0x7B, F12.
void press(uint32_t fkey) {
    record::OnKey(nullptr, 0x0100, 0x70 + fkey - 1, 0, nullptr);
}

// One frame of playback in "repeat" over a full slot, mirrored half the time.
void stepWhilePlaying(benchmark::State& state) {
    install();
    uint64_t n = 1;
    record::Step(n++); // the fight begins
    record::SlotsForTests() = fullSlots();
    press(12); // repeat
    press(10);
    for (auto _ : state) {
        ++g_dummy_frame;
        record::Step(n++);
    }
    benchmark::DoNotOptimize(g_driven);
    // Shows 1 only if playback was still on after the last step, so a run that timed idle steps
    // can be told apart.
    state.counters["playing"] = record::View().mode == 2 ? 1 : 0;
}
BENCHMARK(stepWhilePlaying);

std::filesystem::path benchFile() {
    return std::filesystem::temp_directory_path() /
           ("brux-record-bench-" + std::to_string(getpid())) / "practice" / "TQT-bench.rec";
}

// A full file (8 slots of 30 seconds) written durably and moved over the last one.
void saveFullFile(benchmark::State& state) {
    const record::Slots slots = fullSlots();
    const std::filesystem::path path = benchFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(record::SaveFile(path, slots));
    }
    // The file lies two directories deep, so going up twice reaches the directory that belongs to
    // this process alone.
    std::filesystem::remove_all(path.parent_path().parent_path());
}
BENCHMARK(saveFullFile)->Unit(benchmark::kMillisecond);

// Each read logs its one line.
void loadFullFile(benchmark::State& state) {
    const std::filesystem::path path = benchFile();
    record::SaveFile(path, fullSlots());
    for (auto _ : state) {
        record::Slots slots;
        benchmark::DoNotOptimize(record::LoadFile(path, "bench", slots));
    }
    std::filesystem::remove_all(path.parent_path().parent_path());
}
BENCHMARK(loadFullFile)->Unit(benchmark::kMicrosecond);

} // namespace
