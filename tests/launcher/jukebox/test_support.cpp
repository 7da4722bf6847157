/*
 * Runs the ffmpeg command-line tool for the tests and computes test signals and their comparison.
 * makeSignalFile and toolDecode both go through runFfmpeg and turn its result into a file or into
 * samples, handing the tool's error output to the caller on failure. The signal functions need no
 * tool: they return interleaved 16-bit samples that writeWav can store and snrDb can compare.
 */
#include "tests/launcher/jukebox/test_support.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <QFile>
#include <QProcess>

namespace jukeboxtest {

ToolRun runFfmpeg(const QStringList& args) {
    ToolRun run;
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                              QStringLiteral("-y")} +
                      args);
    if (!process.waitForStarted(10000)) {
        run.err = "ffmpeg did not start";
        return run;
    }
    // Closes the tool's standard input, so a read from it meets the end of the data instead of
    // waiting.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    // QProcess collects both channels in memory while it waits, so a long decode cannot block on a
    // full pipe.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

bool makeSignalFile(const QString& path, const QString& expression, int rate, double seconds,
                    const QStringList& encoderArgs, QString* error) {
    // The duration is written in fixed notation with six decimals, so 0.5 becomes d=0.500000 and a
    // very short one never turns into an exponent form.
    const QString source =
        QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(expression).arg(rate).arg(seconds, 0, 'f', 6);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    // ffmpeg applies options to the file named after them, so the encoder arguments must stand
    // between the input and the path.
    args += encoderArgs;
    args << path;
    const ToolRun run = runFfmpeg(args);
    if (!run.ok && error) {
        *error = QString::fromUtf8(run.err);
    }
    return run.ok;
}

QList<qint16> toolDecode(const QString& path, QString* error) {
    const ToolRun run = runFfmpeg({QStringLiteral("-i"), path, QStringLiteral("-f"),
                                   QStringLiteral("s16le"), QStringLiteral("-")});
    if (!run.ok) {
        if (error) {
            *error = QString::fromUtf8(run.err);
        }
        return {};
    }
    // Two bytes make one sample, and an odd last byte is dropped. The copy takes the bytes as they
    // are, which needs a little-endian host to match s16le.
    QList<qint16> pcm(run.out.size() / 2);
    std::memcpy(pcm.data(), run.out.constData(), size_t(pcm.size()) * 2);
    return pcm;
}

bool writeWav(const QString& path, const QList<qint16>& pcm, int channels, int rate) {
    // Appends the lowest byte first, as WAV needs, whatever the byte order of the host.
    auto u32 = [](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i) {
            b.append(char((v >> (8 * i)) & 0xFF));
        }
    };
    auto u16 = [](QByteArray& b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    const quint32 dataBytes = quint32(pcm.size() * 2);
    QByteArray header;
    header.append("RIFF");
    // The RIFF size leaves out its own eight bytes: 44 header bytes less 8 are 36, plus the
    // samples.
    u32(header, 36 + dataBytes);
    header.append("WAVEfmt ");
    u32(header, 16);
    u16(header, 1);
    u16(header, quint16(channels));
    u32(header, quint32(rate));
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400.
    u32(header, quint32(rate * channels * 2));
    u16(header, quint16(channels * 2));
    u16(header, 16);
    header.append("data");
    u32(header, dataBytes);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(header);
    file.write(reinterpret_cast<const char*>(pcm.constData()), dataBytes);
    return file.error() == QFile::NoError;
}

double snrDb(const QList<qint16>& reference, const QList<qint16>& test) {
    // Extra samples at the end of the longer list are ignored, so a caller that cares about the
    // length has to check it separately.
    const qsizetype n = std::min(reference.size(), test.size());
    double signal = 0.0;
    double noise = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const double r = reference[i];
        const double d = r - test[i];
        signal += r * r;
        noise += d * d;
    }
    // Identical input would divide by zero, so it gets a finite value above any limit the tests
    // use. Two lists with no common length end here too.
    if (noise == 0.0) {
        return 300.0;
    }
    // With a reference of 1000 and a test value of 990 the ratio is 1000000 / 100, which is 40 dB.
    return 10.0 * std::log10(signal / noise);
}

QList<qint16> sine(double frequency, double amplitude, int rate, int channels, qint64 frames) {
    QList<qint16> pcm(frames * channels);
    for (qint64 f = 0; f < frames; ++f) {
        const double v =
            amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * double(f) / rate);
        for (int c = 0; c < channels; ++c) {
            pcm[f * channels + c] = qint16(std::lround(v));
        }
    }
    return pcm;
}

QList<qint16> randomNotes(quint32 frequencySeed, quint32 phaseSeed, double seconds, int rate,
                          int channels) {
    // Two separate generators keep the draws apart: a new phase seed cannot shift the sequence of
    // frequencies.
    std::mt19937 frequencies(frequencySeed);
    std::mt19937 phases(phaseSeed);
    std::uniform_real_distribution<double> logFrequency(std::log(100.0), std::log(3000.0));
    std::uniform_real_distribution<double> phase(0.0, 2 * std::numbers::pi);
    const qint64 frames = qint64(seconds * rate);
    // A note lasts a quarter of a second, 11025 frames at 44100 Hz. The rate must be at least 4,
    // or the remainder below would divide by zero.
    const qint64 noteFrames = rate / 4;
    QList<qint16> pcm(frames * channels);
    double f[3] = {};
    double p[3] = {};
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 inNote = i % noteFrames;
        if (inNote == 0) {
            for (int k = 0; k < 3; ++k) {
                // Drawing the logarithm evenly makes equal pitch intervals equally likely between
                // 100 and 3000 Hz.
                f[k] = std::exp(logFrequency(frequencies));
                p[k] = phase(phases);
            }
        }
        const double t = double(inNote) / rate;
        // Each note rises from zero within 10 ms and decays to about 0.37 of its level by its end.
        const double envelope = std::min(1.0, t / 0.01) * std::exp(-4.0 * t);
        double v = 0.0;
        for (int k = 0; k < 3; ++k) {
            // Three partials of 0.25 add up to at most 0.75, so the sample stays within 16 bits.
            v += 0.25 * std::sin(2 * std::numbers::pi * f[k] * t + p[k]);
        }
        for (int c = 0; c < channels; ++c) {
            pcm[i * channels + c] = qint16(std::lround(v * envelope * 32767));
        }
    }
    return pcm;
}

} // namespace jukeboxtest
