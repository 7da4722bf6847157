/*
 * Times jukebox::LoadMap on two kinds of file open: a stage texture, which is not a bank, and a
 * bank that matches the last line of a 200-line map. Both benchmarks build a Map first, which
 * writes the map to a temporary folder and starts the jukebox from it, so setup stays outside the
 * timed loop.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/shell/log.h"
#include "runtime/training/jukebox/jukebox.h"

namespace {

namespace fs = std::filesystem;

int32_t arenaFive() {
    return 5;
}

// A 200-line map whose last line is the bank the benchmark opens, with its substitute on disk.
struct Map {
    fs::path root = fs::temp_directory_path() / ("brux-jukebox-bench-" + std::to_string(getpid()));
    Map() {
        fs::create_directories(root);
        std::ofstream(root / "bgm99.msx") << "bank";
        std::ofstream map(root / "map.txt");
        map << "# BRUX jukebox for TQB, written by the launcher\r\n";
        for (int line = 1; line < 200; ++line) {
            map << "arena " << line % 40 << " BGM" << line << " " << root.string() << "/x\r\n";
        }
        map << "arena * BGM99 " << root.string() << "\r\n";
        // Closing flushes the buffered lines, so the whole map is on disk before Start runs.
        map.close();
        setLogSink([](int, std::string_view) {});
        jukebox::ResetForTests();
        ::setenv("BRUX_JUKEBOX", (root / "map.txt").c_str(), 1);
        jukebox::Start(arenaFive);
    }
    ~Map() {
        jukebox::ResetForTests();
        ::unsetenv("BRUX_JUKEBOX");
        setLogSink({});
        fs::remove_all(root);
    }
};

void BM_JukeboxNonBankOpen(benchmark::State& state) {
    Map map;
    const std::string guest = "\\DEVICE\\CDROM0\\MEDIA\\STAGES\\STAGE05\\TEXTURES.XPR";
    std::string host = "/game/media/stages/stage05/textures.xpr";
    for (auto _ : state) {
        benchmark::DoNotOptimize(jukebox::LoadMap(guest, host));
    }
}
BENCHMARK(BM_JukeboxNonBankOpen);

void BM_JukeboxBankOpenWith200Lines(benchmark::State& state) {
    Map map;
    const std::string guest = "\\DEVICE\\CDROM0\\SNDSXBOX\\BGM99.MSX";
    for (auto _ : state) {
        // Rebuilt on each pass so every call gets the original path, whatever the previous call
        // did to the string; the timing includes this construction.
        std::string host = "/game/sndsxbox/bgm99.msx";
        benchmark::DoNotOptimize(jukebox::LoadMap(guest, host));
    }
}
BENCHMARK(BM_JukeboxBankOpenWith200Lines);

} // namespace
