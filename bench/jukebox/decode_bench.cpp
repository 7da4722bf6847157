/*
 * Times decodeFile once per audio format. The benchmarks are registered from a table while globals
 * are initialised, and each song file is encoded on first use into a temporary folder that the
 * formats share. Encoding happens before the timed loop, so only decoding counts.
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include <QTemporaryDir>

#include "launcher/jukebox/decode_file.h"
#include "tests/launcher/jukebox/test_support.h"

// Seconds of audio decoded per CPU second ("x_realtime"), per format, on 20 s stereo songs made
// by the ffmpeg tool.
namespace {

constexpr double SONG_SECONDS = 20.0;

struct Format {
    const char* extension;
    QStringList encoder;
};

// Made on the first call and removed with its songs when the process ends normally.
const QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

QString songFor(const Format& format) {
    const QString path = folder().filePath(QStringLiteral("song.%1").arg(format.extension));
    // The benchmark function can be called several times for one format, and later calls reuse the
    // file. The extension alone names it, so each table entry needs its own.
    if (!QFile::exists(path)) {
        jukeboxtest::makeSignalFile(path,
                                    QStringLiteral("0.4*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|"
                                                   "0.4*sin(2*PI*660*t)+0.1*sin(2*PI*5000*t)"),
                                    44100, SONG_SECONDS, format.encoder);
    }
    return path;
}

void decodeFormat(benchmark::State& state, const Format& format) {
    const QString path = songFor(format);
    for (auto _ : state) {
        int rate = 0;
        int channels = 0;
        QList<qint16> pcm;
        QString error;
        if (!jukebox::decodeFile(path, &rate, &channels, &pcm, &error, 600)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        benchmark::DoNotOptimize(pcm.constData());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(SONG_SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Must stay above the registration below: globals of one file are initialised from top to bottom.
const Format FORMATS[] = {
    {"m4a", {"-c:a", "aac"}},       {"mp3", {"-c:a", "libmp3lame"}},
    {"wav", {"-c:a", "pcm_s16le"}}, {"flac", {"-c:a", "flac"}},
    {"ogg", {"-c:a", "libvorbis"}}, {"opus", {"-c:a", "libopus"}},
    {"wma", {"-c:a", "wmav2"}},     {"aac", {"-c:a", "aac", "-f", "adts"}},
    {"webm", {"-c:a", "libopus"}},  {"mp4", {"-c:a", "aac"}},
    {"wv", {"-c:a", "wavpack"}},    {"aif", {"-c:a", "pcm_s16be", "-f", "aiff"}},
};

const bool registered = [] {
    for (const Format& format : FORMATS) {
        // The lambda's reference is to the table's element, which outlives the loop and is still
        // there when the benchmark runs.
        benchmark::RegisterBenchmark(
            (std::string("decodeFile/") + format.extension).c_str(),
            [&format](benchmark::State& state) { decodeFormat(state, format); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
