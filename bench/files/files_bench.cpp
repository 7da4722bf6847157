// Guest path resolution, file reads from a folder and from a disc image, and the title's boot.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/files/disc_image.h"
#include "runtime/files/file_system.h"
#include "runtime/files/guest_path.h"
#include "runtime/files/host_names.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

namespace {

namespace fs = std::filesystem;

// Time of one open, read and close, ours and the bare system calls', for the ratio.
double g_guest_open_ns = 0;
// Filled by BM_PlainOpenReadClose and read by BM_OpenReadCloseRatio; it stays 0 when a filter
// leaves the plain benchmark out.
double g_plain_open_ns = 0;

// Every folder the benchmarks made, removed when the program ends, also after a benchmark that
// stopped with an error.
struct MadeFolders {
    std::vector<fs::path> paths;
    ~MadeFolders() {
        for (const fs::path& path : paths) {
            // The error_code form keeps a failed removal from throwing out of a destructor. A
            // folder that is already gone, as BM_BootTitle's is after a full run, is no error.
            std::error_code error;
            fs::remove_all(path, error);
        }
    }
};

// Creates a folder and registers it for removal. The static list is built at the first call and
// destroyed at program exit, and the random suffix keeps runs in the same temporary folder apart.
fs::path tempFolder(const char* what) {
    static MadeFolders made;
    std::random_device random;
    fs::path path = fs::temp_directory_path() /
                    (std::string("brux-files-bench-") + what + std::to_string(random()));
    fs::create_directories(path);
    made.paths.push_back(path);
    return path;
}

// Registers the drives E: to T:, then resolves one path on M:, the ninth link (i = 8), whose
// target is Partition4\folder8. The path spells the drive in lower case although the link was made
// in upper case.
void BM_ResolveWith16Links(benchmark::State& state) {
    files::ResetLinks();
    for (int i = 0; i < 16; ++i) {
        std::string link = "\\??\\";
        link += static_cast<char>('E' + i);
        link += ':';
        std::string target = "\\Device\\Harddisk0\\Partition";
        target += static_cast<char>('1' + i % 5);
        target += "\\folder";
        target += std::to_string(i);
        files::CreateLink(link, target);
    }
    files::ResolvedPath resolved;
    for (auto _ : state) {
        benchmark::DoNotOptimize(files::ResolveGuestPath("m:\\Data\\Level3\\stage.bin", resolved));
    }
    // The link table outlives this function, so it is emptied for the benchmarks that follow.
    files::ResetLinks();
}
BENCHMARK(BM_ResolveWith16Links);

// One folder game and the same files in a disc image, made once.
struct Game {
    // Members are initialised in this order, and image needs folder. The image lies beside assets,
    // not in it, so the tree it is built from does not include the image itself.
    fs::path folder = tempFolder("game");
    fs::path image = folder / "game.iso";
};

// Built at the first call and shared by the guest and plain benchmarks, so they read the same
// files. The object is never deleted; its folder goes with the list in tempFolder.
Game& game() {
    static Game* made = [] {
        auto* g = new Game;
        fs::create_directories(g->folder / "assets");
        for (const auto& [name, bytes] :
             {std::pair{"small.bin", 2048}, std::pair{"large.bin", 1 << 20}}) {
            std::ofstream(g->folder / "assets" / name, std::ios::binary)
                << std::string(static_cast<size_t>(bytes), 'x');
        }
        std::string error;
        xdvdfs::WriteImage(g->image.string(),
                           xdvdfs::TreeFromFolder((g->folder / "assets").string()), {}, nullptr,
                           &error);
        return g;
    }();
    return *made;
}

// The first argument picks the disc image over the folder, the second the 1 MiB file over the 2
// KiB one. Mounting happens before the clock starts, so only open, read and close are timed.
void BM_OpenReadClose(benchmark::State& state) {
    const bool from_image = state.range(0) != 0;
    const bool large = state.range(1) != 0;
    files::ResetLinks();
    files::SetGameFolder(game().folder / "assets");
    std::string error;
    if (from_image && !files::MountDisc(game().image, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    files::OpenRequest request;
    // The letter case differs from the names on disk, small.bin and large.bin, so each open also
    // pays for a match without case.
    request.path = large ? "D:\\LARGE.BIN" : "D:\\small.BIN";
    // As large as the file, so one Read from offset 0 covers it all.
    std::vector<uint8_t> buffer(large ? 1 << 20 : 2048);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        files::OpenResult opened = files::Open(request);
        if (!opened.file) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(opened.file->Read(0, buffer.data(), buffer.size()));
    }
    // Only the small file from the folder has a plain peer. The library may call this function
    // several times with growing iteration counts; each call overwrites the figure, so the last
    // one stays.
    if (!from_image && !large && state.iterations() != 0) {
        g_guest_open_ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count() /
            static_cast<double>(state.iterations());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
    // The mount is global state; without this the next folder run would start with the disc still
    // mounted.
    files::UnmountDisc();
}
BENCHMARK(BM_OpenReadClose)
    ->ArgNames({"image", "1MB"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

// The peer: the bare open, read and close of the same 2 KB file by its host name.
void BM_PlainOpenReadClose(benchmark::State& state) {
    // The path string is made before the clock starts, leaving only the three system calls in the
    // loop.
    const std::string path = (game().folder / "assets" / "small.bin").string();
    std::vector<uint8_t> buffer(2048);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(read(fd, buffer.data(), buffer.size()));
        close(fd);
    }
    if (state.iterations() != 0) {
        g_plain_open_ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count() /
            static_cast<double>(state.iterations());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_PlainOpenReadClose);

// A guest open and 2 KB read from the game folder against the bare calls (0 when one did not run).
void BM_OpenReadCloseRatio(benchmark::State& state) {
    // The library needs the loop to run even though there is nothing to time. The figures come
    // from the two benchmarks registered earlier, which run first in the default order.
    for (auto _ : state) {
    }
    state.counters["guest_ns"] = g_guest_open_ns;
    state.counters["plain_ns"] = g_plain_open_ns;
    state.counters["guest_to_plain"] = g_plain_open_ns > 0 ? g_guest_open_ns / g_plain_open_ns : 0;
}
BENCHMARK(BM_OpenReadCloseRatio)->Iterations(1);

// A host name found in another case in a folder of 5000 entries (a full scan), and exactly.
void BM_HostNameWithoutCase(benchmark::State& state) {
    // Static, because the function is entered for both arguments and possibly several times for
    // each; the 5000 files are made once.
    static const fs::path folder = [] {
        const fs::path made = tempFolder("names");
        for (int i = 0; i < 5000; ++i) {
            // The unnamed stream creates an empty file and closes it at the end of the statement.
            std::ofstream(made / ("file" + std::to_string(i) + ".Bin"));
        }
        return made;
    }();
    // Argument 1 asks for the name exactly as stored, 0 for the same name in capitals.
    const std::string name = state.range(0) ? "file4999.Bin" : "FILE4999.BIN";
    fs::path found;
    for (auto _ : state) {
        benchmark::DoNotOptimize(files::FindHostName(folder, name, found));
    }
}
BENCHMARK(BM_HostNameWithoutCase)->ArgName("exact")->Arg(0)->Arg(1);

// The title from process start to its main guest thread, as the title's own log tells it.
void BM_BootTitle(benchmark::State& state) {
    const char* bin_folder = std::getenv("BRUX_TEST_BIN");
    if (!bin_folder) {
        state.SkipWithError("BRUX_TEST_BIN is not set");
        return;
    }
    const fs::path bin = bin_folder;
    // The title gets an install folder of its own, so its logs and prepared files stay out of the
    // folder BRUX_TEST_BIN names.
    const fs::path install = tempFolder("install");
    fs::copy_file(bin / "TQT", install / "TQT");
    fs::create_directories(install / "compiler");
    for (const char* tool : {"xbelift", "clang", "ld.lld"}) {
        fs::copy_file(fs::path(FAKE_TOOLCHAIN_DIR) / tool, install / "compiler" / tool);
    }
    fs::copy_file(bin / "TQT.so", install / "compiler" / "fake-library.so");
    fs::copy(bin / "title" / "assets", install / "assets", fs::copy_options::recursive);
    // The quotes keep a folder name with spaces in one piece for the shell. The title runs from
    // inside its install folder, with XBE_HEADLESS set for that command alone.
    const std::string run = "cd '" + install.string() + "' && XBE_HEADLESS=1 ./TQT ";
    // Preparation runs once before the loop, so the boots measured below do not include it.
    if (std::system((run + "--prepare >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("the title cannot be prepared");
        return;
    }
    for (auto _ : state) {
        if (std::system((run + "--autostart >/dev/null 2>&1").c_str()) != 0) {
            state.SkipWithError("the title failed");
            break;
        }
        // std::system returns after the title has ended, so the log is read when nothing writes to
        // it any more.
        std::ifstream log(install / "logs" / "game.log");
        double seconds = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.find("boot: main thread started") != std::string::npos) {
                // Skips the line's first character and reads the number behind it; stod stops at
                // the first character that cannot belong to it. A line starting "[0.412] boot:"
                // would give 0.412. The last matching line wins.
                seconds = std::stod(line.substr(1));
            }
        }
        state.SetIterationTime(seconds);
    }
    std::error_code error;
    fs::remove_all(install, error);
}
// Manual time reports the seconds taken from the log instead of the process's whole run, which
// also includes what follows the main thread's start. The count is fixed at 5 because every
// iteration launches the title anew.
BENCHMARK(BM_BootTitle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
