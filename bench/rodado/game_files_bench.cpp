// Game-file hashing beside `sha1sum` of the same files in the same run, warm (in the page cache)
// and cold (the files' cached pages dropped before each run), shown as "vs_sha1sum" (1 is as
// fast); the files per second of a run where every file is in the cache file; and the stall of
// the window while one F3 report of 21 full-HD pictures is packed. BRUX_BENCH_HASH_MIB (default
// 256) sets the bytes hashed; the data lives in a temporary folder removed after the run.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "launcher/core/settings.h"
#include "launcher/rodado/game_files_hash.h"
#include "launcher/rodado/report_sender.h"

namespace {

constexpr int SMALL_FILES = 5000;

struct Data {
    QTemporaryDir dir;
    QString large;    // a few big files
    QString small;    // many small files, already in the cache file
    QString captures; // one capture of full-HD pictures
    QStringList largeFiles;
    qint64 largeBytes = 0;
    std::string sha1sumCommand;
};

Data& data() {
    static std::unique_ptr<Data> made;
    if (made) {
        return *made;
    }
    static int argc = 1;
    static char name[] = "bench_rodado_game_files";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    made = std::make_unique<Data>();
    Data& d = *made;
    settings::open(d.dir.filePath(QStringLiteral("brux-launcher.ini")));
    const char* mib = std::getenv("BRUX_BENCH_HASH_MIB");
    const qint64 total = qint64(mib ? std::atoi(mib) : 256) * 1048576;
    d.large = d.dir.filePath(QStringLiteral("large"));
    QDir().mkpath(d.large);
    QByteArray piece(8 * 1048576, '\0');
    for (qsizetype i = 0; i < piece.size(); ++i) {
        piece[i] = char((i * 2654435761u) >> 13);
    }
    d.sha1sumCommand = "sha1sum";
    for (int n = 0; d.largeBytes < total; ++n) {
        const QString path = d.large + QStringLiteral("/file%1.bin").arg(n);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        piece[0] = char(n);
        file.write(piece);
        d.largeBytes += piece.size();
        d.largeFiles.append(path);
        d.sha1sumCommand += " '" + path.toStdString() + "'";
    }
    d.sha1sumCommand += " > /dev/null";
    d.small = d.dir.filePath(QStringLiteral("small"));
    for (int n = 0; n < SMALL_FILES; ++n) {
        const QString path = d.small + QStringLiteral("/d%1/f%2.dat").arg(n % 50).arg(n);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(n));
    }
    hashGameFiles(QStringLiteral("small"), d.small);
    d.captures = d.dir.filePath(QStringLiteral("capture"));
    QDir().mkpath(d.captures);
    QImage frame(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            frame.setPixel(x, y, qRgb(x & 255, y & 255, (x * y) & 255));
        }
    }
    frame.save(d.captures + QStringLiteral("/final.bmp"));
    for (int n = 0; n < 20; ++n) {
        frame.save(d.captures + QStringLiteral("/next_%1.bmp").arg(n, 2, 10, QLatin1Char('0')));
    }
    return d;
}

void dropCache(const QStringList& files) {
    for (const QString& path : files) {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
}

std::map<std::string, double>& peerSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// Runs body once per iteration with prepare outside the timing; the mean seconds of one run.
template <class Prepare, class Body>
double timed(benchmark::State& state, Prepare prepare, Body body) {
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return state.iterations() ? total / double(state.iterations()) : 0;
}

void sha1sumRun(benchmark::State& state, bool cold) {
    Data& d = data();
    peerSeconds()[cold ? "cold" : "warm"] = timed(
        state, [&] { cold ? dropCache(d.largeFiles) : void(); },
        [&] {
            if (std::system(d.sha1sumCommand.c_str()) != 0) {
                state.SkipWithError("sha1sum failed");
            }
        });
    state.SetBytesProcessed(state.iterations() * d.largeBytes);
}

void hashRun(benchmark::State& state, bool cold) {
    Data& d = data();
    const double seconds = timed(
        state,
        [&] {
            QFile::remove(gameFilesCachePath(QStringLiteral("large")));
            if (cold) {
                dropCache(d.largeFiles);
            }
        },
        [&] { hashGameFiles(QStringLiteral("large"), d.large); });
    const double peer = peerSeconds()[cold ? "cold" : "warm"];
    if (seconds > 0 && peer > 0) {
        state.counters["vs_sha1sum"] = peer / seconds;
    }
    state.SetBytesProcessed(state.iterations() * d.largeBytes);
}

void BM_Sha1sumWarm(benchmark::State& state) {
    sha1sumRun(state, false);
}
void BM_HashGameFilesWarm(benchmark::State& state) {
    hashRun(state, false);
}
void BM_Sha1sumCold(benchmark::State& state) {
    sha1sumRun(state, true);
}
void BM_HashGameFilesCold(benchmark::State& state) {
    hashRun(state, true);
}
BENCHMARK(BM_Sha1sumWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HashGameFilesWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha1sumCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HashGameFilesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Every file unchanged: only listed and looked up, no contents read.
void BM_CacheHitFiles(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        hashGameFiles(QStringLiteral("small"), d.small);
    }
    state.SetItemsProcessed(state.iterations() * SMALL_FILES);
}
BENCHMARK(BM_CacheHitFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The event loop is blocked for the whole of one collect: 21 pictures to JPEG, then base64.
void BM_CollectStall(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        state.PauseTiming();
        ReportSender sender(nullptr, {});
        state.ResumeTiming();
        sender.collect({QStringLiteral("tqb"), d.dir.path(), d.captures, 0});
        benchmark::DoNotOptimize(sender.queuedMessages());
    }
}
BENCHMARK(BM_CollectStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
