#pragma once

// Finds where a song repeats itself, so that a game can loop it. The analysis runs on a mono
// copy at 11025 Hz; all times in a LoopInfo are seconds of the song.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <complex>
#include <vector>

namespace jukebox {

constexpr int LOOP_ANALYSIS_RATE = 11025;
constexpr int SPECTRAL_BANDS = 40;

struct LoopInfo {
    bool found = false;      // a repeat was found
    bool exact = false;      // the waveform itself repeats (only when found)
    double loopStart = 0.0;  // only when found
    double loopLength = 0.0; // only when found
    double musicStart = 0.0; // after leading silence
    double musicEnd = 0.0;   // before a fade or trailing silence
};

LoopInfo findLoop(const QList<qint16>& pcm, int channels, int sampleRate);

// "loop 20.00 s from 7.1 s (exact)", or the whole-song text when nothing repeats.
QString describeLoop(const LoopInfo& info);

// 40 normalised band energies per frame of 2048 analysis samples, one frame every 1102 samples
// (about 0.1 s); the dot product of two frames is their cosine similarity.
std::vector<float> spectralFrames(const std::vector<float>& signal, int* frameCount);

// In-place radix-2 forward transform; the length must be a power of two.
void fft(std::vector<std::complex<float>>& data);

// Levels in dB of consecutive windows of trunc(seconds x 11025) samples (the last partial one
// dropped).
std::vector<double> levelsDb(const std::vector<float>& signal, double seconds);

// Normalised correlation of signal[a, a + n) with signal[b, b + n); 0 when a window leaves the
// signal, n <= 0, or a window is silent.
double windowSimilarity(const std::vector<float>& signal, qint64 a, qint64 b, qint64 n);

} // namespace jukebox
