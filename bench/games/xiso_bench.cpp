// Disc-image extraction beside the tools that move the same bytes, in the same run: a large
// image (BRUX_BENCH_XISO_MIB, default 1024) and many small files (BRUX_BENCH_XISO_FILES, default
// 100,000), each against `cat` of the image and `cp -r` of the tree the image was made from,
// warm (everything in the page cache) and cold (the sources' cached pages dropped before each
// run); and the SHA-1 of the game files beside `sha1sum` of the same files. Each of ours shows
// its speed as a share of the peer's ("vs_cat", "vs_cp", "vs_sha1sum": 1 is as fast). The data
// is written once per run into BRUX_BENCH_DIR (default the temporary folder) and removed after.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/file_copy/file_copy.h"
#include "launcher/games/xiso_image.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t MIB = 1 << 20;
constexpr int LARGE_FILES = 16;
constexpr int SMALL_PER_FOLDER = 1000;

int64_t setting(const char* name, int64_t fallback) {
    const char* value = std::getenv(name);
    return value ? std::max<int64_t>(1, std::atoll(value)) : fallback;
}

// A source tree, the image packed from it, and where the copies go.
struct Disc {
    std::unique_ptr<QTemporaryDir> dir;
    std::string source;
    std::string image;
    std::vector<std::string> files;
    int64_t fileBytes = 0;

    std::string path(const char* name) const {
        return dir->filePath(QLatin1String(name)).toStdString();
    }
};

void writeFile(Disc& d, const std::string& path, const char* data, int64_t size) {
    std::ofstream(path, std::ios::binary).write(data, std::streamsize(size));
    d.files.push_back(path);
    d.fileBytes += size;
}

void pack(Disc& d) {
    d.image = d.path("disc.iso");
    std::string error;
    if (!xdvdfs::WriteImage(d.image, xdvdfs::TreeFromFolder(d.source), {}, nullptr, &error)) {
        std::fprintf(stderr, "xiso bench: %s\n", error.c_str());
        std::exit(1);
    }
}

Disc makeDisc(const char* name) {
    Disc d;
    const QString base = qEnvironmentVariable("BRUX_BENCH_DIR", QDir::tempPath());
    d.dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/xiso-bench-") +
                                            QLatin1String(name) + QStringLiteral("-XXXXXX"));
    d.source = d.path("source");
    fs::create_directories(d.source);
    return d;
}

std::string randomBlock(int64_t size, unsigned seed) {
    std::string block(size_t(size), '\0');
    std::mt19937_64 random(seed);
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(&block[i], &v, 8);
    }
    return block;
}

// Sixteen large files of real data (one random 4 MiB block over and over, which no file system
// folds together) and a 2 MiB default.xbe.
const Disc& large() {
    static const Disc made = [] {
        Disc d = makeDisc("large");
        fs::create_directories(d.source + "/data");
        const std::string block = randomBlock(4 * MIB, 7);
        const int64_t perFile = setting("BRUX_BENCH_XISO_MIB", 1024) * MIB / LARGE_FILES;
        for (int f = 0; f < LARGE_FILES; ++f) {
            const std::string path = d.source + "/data/part" + std::to_string(f) + ".bin";
            std::ofstream out(path, std::ios::binary);
            for (int64_t done = 0; done < perFile; done += int64_t(block.size())) {
                out.write(block.data(),
                          std::streamsize(std::min<int64_t>(block.size(), perFile - done)));
            }
            d.files.push_back(path);
            d.fileBytes += perFile;
        }
        writeFile(d, d.source + "/default.xbe", block.data(), 2 * MIB);
        pack(d);
        return d;
    }();
    return made;
}

// Small files of 512 bytes to 8 KiB in folders of a thousand.
const Disc& small() {
    static const Disc made = [] {
        Disc d = makeDisc("small");
        const int64_t count = setting("BRUX_BENCH_XISO_FILES", 100000);
        // Room for the largest file at the largest start offset below.
        const std::string block = randomBlock(8192 + 512, 11);
        std::mt19937 random(3);
        for (int64_t i = 0; i < count; ++i) {
            const std::string folder = d.source + "/f" + std::to_string(i / SMALL_PER_FOLDER);
            if (i % SMALL_PER_FOLDER == 0) {
                fs::create_directories(folder);
            }
            writeFile(d, folder + "/" + std::to_string(i) + ".dat", block.data() + (i % 512),
                      512 + int64_t(random() % 7680));
        }
        pack(d);
        return d;
    }();
    return made;
}

bool cold(const benchmark::State& state) {
    return state.range(0) != 0;
}

void dropCaches(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        host::file_copy::DropCache(path);
    }
}

// Seconds per run of each peer, by name, for the ratios of ours.
std::map<std::string, double>& peerSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

std::string key(const char* what, const char* set, const benchmark::State& state) {
    return std::string(what) + "/" + set + (cold(state) ? "/cold" : "/warm");
}

// Runs `body` once per iteration with `prepare` before and `clean` after it, both untimed;
// the mean seconds of the bodies.
template <typename Prepare, typename Body, typename Clean>
double timed(benchmark::State& state, Prepare prepare, Body body, Clean clean) {
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("the run failed");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        clean();
        state.ResumeTiming();
    }
    return state.iterations() > 0 ? total / double(state.iterations()) : 0;
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

void catImage(benchmark::State& state, const Disc& d, const char* set) {
    const double seconds = timed(
        state,
        [&] {
            if (cold(state))
                dropCaches({d.image});
        },
        [&] { return shell("cat '" + d.image + "' > /dev/null"); }, [] {});
    peerSeconds()[key("cat", set, state)] = seconds;
    state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(d.image)));
}

void copyTree(benchmark::State& state, const Disc& d, const char* set) {
    const std::string copy = d.path("copy");
    const double seconds = timed(
        state,
        [&] {
            if (cold(state))
                dropCaches(d.files);
        },
        [&] { return shell("cp -r '" + d.source + "' '" + copy + "'"); },
        [&] { fs::remove_all(copy); });
    peerSeconds()[key("cp", set, state)] = seconds;
    state.SetBytesProcessed(state.iterations() * d.fileBytes);
}

void extract(benchmark::State& state, const Disc& d, const char* set) {
    const QString target = d.dir->filePath(QStringLiteral("assets"));
    QString error;
    const double seconds = timed(
        state,
        [&] {
            if (cold(state))
                dropCaches({d.image});
        },
        [&] {
            xiso::Image image;
            std::atomic<bool> cancel{false};
            std::atomic<qint64> bytes{0};
            std::atomic<int> files{0};
            return image.open(QString::fromStdString(d.image), &error) &&
                   image.extractAll(target, cancel, bytes, files, &error);
        },
        [&] { fs::remove_all(target.toStdString()); });
    if (!error.isEmpty()) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (const char* peer : {"cat", "cp"}) {
        const double theirs = peerSeconds()[key(peer, set, state)];
        if (theirs > 0 && seconds > 0) {
            state.counters[std::string("vs_") + peer] = theirs / seconds;
        }
    }
    state.SetBytesProcessed(state.iterations() * d.fileBytes);
}

void BM_CatLargeImage(benchmark::State& state) {
    catImage(state, large(), "large");
}
void BM_CpLargeTree(benchmark::State& state) {
    copyTree(state, large(), "large");
}
void BM_ExtractLargeImage(benchmark::State& state) {
    extract(state, large(), "large");
}
void BM_CatSmallFilesImage(benchmark::State& state) {
    catImage(state, small(), "small");
}
void BM_CpSmallFilesTree(benchmark::State& state) {
    copyTree(state, small(), "small");
}
void BM_ExtractSmallFiles(benchmark::State& state) {
    extract(state, small(), "small");
}

#define XISO_BENCH(name)                                                                           \
    BENCHMARK(name)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
XISO_BENCH(BM_CatLargeImage);
XISO_BENCH(BM_CpLargeTree);
XISO_BENCH(BM_ExtractLargeImage);
XISO_BENCH(BM_CatSmallFilesImage);
XISO_BENCH(BM_CpSmallFilesTree);
XISO_BENCH(BM_ExtractSmallFiles);

// The SHA-1 of every game file (the large tree) as the launcher reads and hashes a file.
void BM_Sha1sumGameFiles(benchmark::State& state) {
    const Disc& d = large();
    std::string command = "sha1sum";
    for (const std::string& file : d.files) {
        command += " '" + file + "'";
    }
    command += " > /dev/null";
    peerSeconds()["sha1sum"] = timed(
        state, [] {}, [&] { return shell(command); }, [] {});
    state.SetBytesProcessed(state.iterations() * d.fileBytes);
}
BENCHMARK(BM_Sha1sumGameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1GameFiles(benchmark::State& state) {
    const Disc& d = large();
    const double seconds = timed(
        state, [] {},
        [&] {
            for (const std::string& path : d.files) {
                QFile file(QString::fromStdString(path));
                QCryptographicHash hash(QCryptographicHash::Sha1);
                if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
                    return false;
                }
                benchmark::DoNotOptimize(hash.result());
            }
            return true;
        },
        [] {});
    if (seconds > 0 && peerSeconds()["sha1sum"] > 0) {
        state.counters["vs_sha1sum"] = peerSeconds()["sha1sum"] / seconds;
    }
    state.SetBytesProcessed(state.iterations() * d.fileBytes);
}
BENCHMARK(BM_Sha1GameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
