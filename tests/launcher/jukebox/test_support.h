#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Shared pieces of the jukebox tests: the ffmpeg command-line tool as fixture maker and oracle,
// and signal helpers.
namespace jukeboxtest {

struct ToolRun {
    bool ok = false; // started and exited with code 0
    QByteArray out;
    QByteArray err;
};

// Runs ffmpeg (quiet, overwrite) with args.
ToolRun runFfmpeg(const QStringList& args);

// Makes an audio file from a lavfi aevalsrc expression ("e1|e2" for stereo), with encoder args
// (e.g. {"-c:a", "flac"}). Returns false with the tool's error text printed by the caller.
bool makeSignalFile(const QString& path, const QString& expression, int rate, double seconds,
                    const QStringList& encoderArgs, QString* error = nullptr);

// Decodes a file with the tool to interleaved s16le at its own rate and channels.
QList<qint16> toolDecode(const QString& path, QString* error = nullptr);

// Writes interleaved PCM as a plain 16-bit WAV file.
bool writeWav(const QString& path, const QList<qint16>& pcm, int channels, int rate);

// Signal-to-noise ratio of test against reference in dB (over the common length).
double snrDb(const QList<qint16>& reference, const QList<qint16>& test);

// A sine of peak amplitude (1.0 = 32767) in every channel.
QList<qint16> sine(double frequency, double amplitude, int rate, int channels, qint64 frames);

// Notes of 0.25 s, each a chord of three partials drawn from frequencySeed, with their phases drawn
// from phaseSeed: the same frequency seed with another phase seed sounds the same (same spectra)
// but is another waveform.
QList<qint16> randomNotes(quint32 frequencySeed, quint32 phaseSeed, double seconds, int rate,
                          int channels);

} // namespace jukeboxtest
