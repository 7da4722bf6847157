#include "launcher/jukebox/resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include <QMutex>
#include <QMutexLocker>

namespace jukebox {
namespace {

QList<qint16> convertChannels(const QList<qint16>& pcm, int srcChannels, int dstChannels) {
    if (srcChannels == dstChannels) {
        return pcm;
    }
    const qint64 frames = pcm.size() / srcChannels;
    QList<qint16> out(frames * dstChannels);
    const qint16* in = pcm.constData();
    qint16* o = out.data();
    for (qint64 f = 0; f < frames; ++f) {
        const qint16* frame = in + f * srcChannels;
        for (int j = 0; j < dstChannels; ++j) {
            int value;
            if (srcChannels == 1) {
                value = frame[0];
            } else if (dstChannels == 1) {
                value = (int(frame[0]) + int(frame[1])) / 2; // toward zero, as C++ divides
            } else {
                value = frame[std::min(j, srcChannels - 1)];
            }
            o[f * dstChannels + j] = qint16(value);
        }
    }
    return out;
}

SincTable buildTable(double cutoff) {
    SincTable table(size_t(SINC_PHASES) * SINC_TAPS);
    for (int p = 0; p < SINC_PHASES; ++p) {
        double taps[SINC_TAPS];
        double sum = 0.0;
        for (int j = 0; j < SINC_TAPS; ++j) {
            const double t = (j - 15) - double(p) / SINC_PHASES;
            const double window = (std::cos(std::numbers::pi * t / 16.0) + 1.0) / 2.0;
            const double x = cutoff * std::numbers::pi * t;
            const double sinc = t == 0.0 ? 1.0 : std::sin(x) / x;
            taps[j] = sinc * cutoff * window;
            sum += taps[j];
        }
        float* row = table.data() + size_t(p) * SINC_TAPS;
        for (int j = 0; j < SINC_TAPS; ++j) {
            row[j] = float(double(float(taps[j])) / sum);
        }
    }
    return table;
}

} // namespace

const SincTable& sincTable(double cutoff) {
    // Entries are never removed, so a returned reference stays valid without the lock.
    static QMutex mutex;
    static std::vector<std::pair<double, std::unique_ptr<const SincTable>>> cache;
    QMutexLocker lock(&mutex);
    for (const auto& entry : cache) {
        if (std::abs(entry.first - cutoff) < 1e-9) {
            return *entry.second;
        }
    }
    cache.emplace_back(cutoff, std::make_unique<const SincTable>(buildTable(cutoff)));
    return *cache.back().second;
}

QList<qint16> resample(const QList<qint16>& pcm, int srcChannels, int srcRate, int dstChannels,
                       int dstRate) {
    if (srcChannels < 1 || dstChannels < 1 || srcRate <= 0 || dstRate <= 0) {
        return {};
    }
    QList<qint16> converted = convertChannels(pcm, srcChannels, dstChannels);
    if (srcRate == dstRate) {
        return converted;
    }
    const qint64 frames = converted.size() / dstChannels;
    const double step = double(srcRate) / double(dstRate);
    const double cutoff = std::min(1.0, 1.0 / step) * 0.92;
    const SincTable& table = sincTable(cutoff);
    const qint64 outFrames = qint64(double(frames) / step);
    QList<qint16> out(outFrames * dstChannels, 0);
    const qint16* x = converted.constData();
    qint16* o = out.data();
    for (qint64 i = 0; i < outFrames; ++i) {
        const double pos = double(i) * step;
        const qint64 base = qint64(std::floor(pos));
        const int phase = std::min(SINC_PHASES - 1, int((pos - double(base)) * SINC_PHASES));
        const float* taps = table.data() + size_t(phase) * SINC_TAPS;
        const qint64 first = base - 15;
        const int k0 = int(std::max<qint64>(0, -first));
        const int k1 = int(std::min<qint64>(SINC_TAPS, frames - first));
        for (int c = 0; c < dstChannels; ++c) {
            double sum = 0.0;
            for (int k = k0; k < k1; ++k) {
                sum += double(x[(first + k) * dstChannels + c]) * double(taps[k]);
            }
            o[i * dstChannels + c] = qint16(std::clamp<long>(std::lround(sum), -32768, 32767));
        }
    }
    return out;
}

} // namespace jukebox
