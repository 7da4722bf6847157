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

constexpr qint64 MAX_OUTPUT_SAMPLES = qint64(1) << 31;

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

// The float table's values as doubles (exact), so the inner loop converts nothing.
const std::vector<double>& sincTableAsDoubles(double cutoff) {
    static QMutex mutex;
    static std::vector<std::pair<const SincTable*, std::unique_ptr<const std::vector<double>>>>
        cache;
    const SincTable& table = sincTable(cutoff);
    QMutexLocker lock(&mutex);
    for (const auto& entry : cache) {
        if (entry.first == &table) {
            return *entry.second;
        }
    }
    cache.emplace_back(&table,
                       std::make_unique<const std::vector<double>>(table.begin(), table.end()));
    return *cache.back().second;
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
    const std::vector<double>& taps = sincTableAsDoubles(cutoff);
    const double wanted = double(frames) / step;
    // More than a list can hold (a crafted rate): nothing, rather than a failed allocation.
    if (wanted * dstChannels > double(MAX_OUTPUT_SAMPLES)) {
        return {};
    }
    const qint64 outFrames = qint64(wanted);
    QList<qint16> out(outFrames * dstChannels, 0);
    qint16* o = out.data();

    // Each channel as contiguous doubles, so a tap row meets a contiguous run of samples.
    std::vector<double> planar(size_t(frames) * size_t(dstChannels));
    const qint16* x = converted.constData();
    for (qint64 f = 0; f < frames; ++f) {
        for (int c = 0; c < dstChannels; ++c) {
            planar[size_t(c) * size_t(frames) + size_t(f)] = x[f * dstChannels + c];
        }
    }

    auto windowOf = [&](qint64 i, qint64* first, const double** row) {
        const double pos = double(i) * step;
        const qint64 base = qint64(std::floor(pos));
        const int phase = std::min(SINC_PHASES - 1, int((pos - double(base)) * SINC_PHASES));
        *row = taps.data() + size_t(phase) * SINC_TAPS;
        *first = base - 15;
    };
    auto store = [](double sum) {
        return qint16(std::clamp<long>(std::lround(sum), -32768, 32767));
    };

    // Near the ends a window is cut to the samples there are.
    auto edgeFrame = [&](qint64 i) {
        qint64 first;
        const double* row;
        windowOf(i, &first, &row);
        const int k0 = int(std::max<qint64>(0, -first));
        const int k1 = int(std::min<qint64>(SINC_TAPS, frames - first));
        for (int c = 0; c < dstChannels; ++c) {
            const double* channel = planar.data() + size_t(c) * size_t(frames);
            double sum = 0.0;
            for (int k = k0; k < k1; ++k) {
                sum += channel[first + k] * row[k];
            }
            o[i * dstChannels + c] = store(sum);
        }
    };

    // Four frames at a time: four independent sums, each added tap by tap in the same order
    // as a single sum, so the results are the same to the bit.
    constexpr int LANES = 4;
    qint64 i = 0;
    for (; i < outFrames; ++i) {
        qint64 first;
        const double* row;
        windowOf(i, &first, &row);
        if (first >= 0) {
            break;
        }
        edgeFrame(i);
    }
    for (; i + LANES <= outFrames; i += LANES) {
        qint64 first[LANES];
        const double* row[LANES];
        for (int lane = 0; lane < LANES; ++lane) {
            windowOf(i + lane, &first[lane], &row[lane]);
        }
        if (first[LANES - 1] + SINC_TAPS > frames) {
            break;
        }
        for (int c = 0; c < dstChannels; ++c) {
            const double* channel = planar.data() + size_t(c) * size_t(frames);
            double sum[LANES] = {0.0, 0.0, 0.0, 0.0};
            for (int k = 0; k < SINC_TAPS; ++k) {
                for (int lane = 0; lane < LANES; ++lane) {
                    sum[lane] += channel[first[lane] + k] * row[lane][k];
                }
            }
            for (int lane = 0; lane < LANES; ++lane) {
                o[(i + lane) * dstChannels + c] = store(sum[lane]);
            }
        }
    }
    for (; i < outFrames; ++i) {
        edgeFrame(i);
    }
    return out;
}

} // namespace jukebox
