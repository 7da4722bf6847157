// Extraction speed of a multi-GiB disc image (BRUX_BENCH_XISO_MIB, default 2048) next to cat
// reading the same image: both should be limited by the disk. The image holds real data (not
// holes), written once per run into BRUX_BENCH_DIR (default the temporary folder).

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "launcher/games/xiso_image.h"
#include "tools/xdvdfs_image/xdvdfs_writer.h"

namespace {

constexpr int64_t MIB = 1 << 20;
constexpr int FILES = 16;

int64_t imageMib() {
    const char* value = std::getenv("BRUX_BENCH_XISO_MIB");
    return value ? std::max<int64_t>(1, std::atoll(value)) : 2048;
}

struct Disc {
    std::unique_ptr<QTemporaryDir> dir;
    QString image;
    int64_t fileBytes = 0;
};

// The source files are written once and packed; each holds the same random 4 MiB block over and
// over, which no file system folds together.
const Disc& disc() {
    static const Disc made = [] {
        Disc d;
        const QString base = qEnvironmentVariable("BRUX_BENCH_DIR", QDir::tempPath());
        d.dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/xiso-bench-XXXXXX"));
        const std::string source = d.dir->filePath(QStringLiteral("source")).toStdString();
        std::filesystem::create_directories(source + "/data");
        std::string block(4 * MIB, '\0');
        std::mt19937_64 random(7);
        for (size_t i = 0; i < block.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(&block[i], &v, 8);
        }
        const int64_t perFile = imageMib() * MIB / FILES;
        for (int f = 0; f < FILES; ++f) {
            std::ofstream out(source + "/data/part" + std::to_string(f) + ".bin", std::ios::binary);
            for (int64_t done = 0; done < perFile; done += int64_t(block.size())) {
                out.write(block.data(),
                          std::streamsize(std::min<int64_t>(block.size(), perFile - done)));
            }
        }
        std::ofstream(source + "/default.xbe", std::ios::binary).write(block.data(), 2 * MIB);
        d.image = d.dir->filePath(QStringLiteral("disc.iso"));
        std::string error;
        xdvdfs::WriteImage(d.image.toStdString(), xdvdfs::TreeFromFolder(source), {}, nullptr,
                           &error);
        std::filesystem::remove_all(source);
        d.fileBytes = perFile * FILES + 2 * MIB;
        return d;
    }();
    return made;
}

void BM_ExtractAll(benchmark::State& state) {
    const Disc& d = disc();
    const QString target = d.dir->filePath(QStringLiteral("assets"));
    for (auto _ : state) {
        xiso::Image image;
        QString error;
        std::atomic<bool> cancel{false};
        std::atomic<qint64> bytes{0};
        std::atomic<int> files{0};
        if (!image.open(d.image, &error) ||
            !image.extractAll(target, cancel, bytes, files, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * d.fileBytes);
}
BENCHMARK(BM_ExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatImage(benchmark::State& state) {
    const Disc& d = disc();
    const std::string command = "cat '" + d.image.toStdString() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cat failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() *
                            int64_t(std::filesystem::file_size(d.image.toStdString())));
}
BENCHMARK(BM_CatImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The release check: default.xbe read from the image and hashed.
void BM_DefaultXbeSha1(benchmark::State& state) {
    const Disc& d = disc();
    xiso::Image image;
    QString error;
    image.open(d.image, &error);
    const auto xbe = image.findFile(QStringLiteral("default.xbe"));
    if (!xbe) {
        state.SkipWithError("no default.xbe");
        return;
    }
    for (auto _ : state) {
        QByteArray bytes;
        image.readAt(*xbe, bytes, &error);
        benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(xbe->size));
}
BENCHMARK(BM_DefaultXbeSha1)->Unit(benchmark::kMillisecond);

} // namespace
