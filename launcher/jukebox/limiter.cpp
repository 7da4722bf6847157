#include "launcher/jukebox/limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "launcher/jukebox/sample_rounding.h"

namespace jukebox {
namespace {

struct Need {
    qint64 frame;
    double gain;
};

// Sliding minimum over a window: a queue kept in increasing frame and increasing gain order.
class MinimumQueue {
public:
    void push(qint64 frame, double gain) {
        while (m_entries.size() > m_head && m_entries.back().gain >= gain) {
            m_entries.pop_back();
        }
        m_entries.push_back({frame, gain});
    }
    void dropBefore(qint64 frame) {
        while (m_head < m_entries.size() && m_entries[m_head].frame < frame) {
            ++m_head;
        }
        // Compact from the front only when the dropped part is large and most of the storage.
        if (m_head > 4096 && m_head * 2 > m_entries.size()) {
            m_entries.erase(m_entries.begin(), m_entries.begin() + qsizetype(m_head));
            m_head = 0;
        }
    }
    double minimum() const { return m_head < m_entries.size() ? m_entries[m_head].gain : 1.0; }

private:
    std::vector<Need> m_entries;
    size_t m_head = 0;
};

const double CEILING = std::pow(10.0, -0.05) * 32767.0; // -1 dBFS

// The largest magnitude, -32768 counting as 32768.
int peakOf(const qint16* samples, qsizetype count) {
    int peak = 0;
    for (qsizetype i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    return peak;
}

} // namespace

bool limiterEngages(const QList<qint16>& pcm, double gainDb) {
    if (std::abs(gainDb) < 0.01) {
        return false;
    }
    return double(peakOf(pcm.constData(), pcm.size())) * std::pow(10.0, gainDb / 20.0) > CEILING;
}

void applyGain(QList<qint16>& pcm, int channels, int sampleRate, double gainDb) {
    if (channels <= 0 || sampleRate <= 0 || std::abs(gainDb) < 0.01) {
        return;
    }
    const double g = std::pow(10.0, gainDb / 20.0);
    const double ceiling = CEILING;
    const qint64 lookAhead = std::max(1, sampleRate / 200);     // 5 ms
    const double release = std::exp(-1.0 / (0.2 * sampleRate)); // 200 ms
    const qint64 frames = pcm.size() / channels;
    qint16* samples = pcm.data();

    auto need = [&](qint64 n) {
        int peak = 0;
        for (int c = 0; c < channels; ++c) {
            peak = std::max(peak, std::abs(int(samples[n * channels + c])));
        }
        return double(peak) * g > ceiling ? ceiling / (double(peak) * g) : 1.0;
    };

    // No frame needs the limiter: the queue stays empty, every window minimum and the gain v are
    // exactly 1, and each sample is only scaled.
    if (!(double(peakOf(samples, qsizetype(frames) * channels)) * g > ceiling)) {
        constexpr qsizetype CHUNK = 512;
        double scaled[CHUNK];
        const qsizetype total = qsizetype(frames) * channels;
        for (qsizetype from = 0; from < total; from += CHUNK) {
            const qsizetype count = std::min(CHUNK, total - from);
            for (qsizetype i = 0; i < count; ++i) {
                scaled[i] = samples[from + i] * g * 1.0;
            }
            roundToSamples(scaled, count, samples + from);
        }
        return;
    }

    MinimumQueue queue;
    std::vector<double> ring(size_t(lookAhead), 1.0);
    double ringSum = double(lookAhead);
    size_t ringPos = 0;
    qint64 analysed = 0;
    double previous = 1.0;
    for (qint64 m = 1 - lookAhead; m < frames; ++m) {
        while (analysed <= m + lookAhead - 1 && analysed < frames) {
            queue.push(analysed, need(analysed));
            ++analysed;
        }
        queue.dropBefore(m);
        const double windowMin = queue.minimum();
        ringSum += windowMin - ring[ringPos];
        ring[ringPos] = windowMin;
        ringPos = ringPos + 1 == ring.size() ? 0 : ringPos + 1;
        const double average = ringSum / double(lookAhead);
        // Falls at once to the averaged window minimum, recovers with the release.
        const double v = std::min(1.0 - release * (1.0 - previous), average);
        if (m >= 0) {
            for (int c = 0; c < channels; ++c) {
                qint16& s = samples[m * channels + c];
                s = roundToSample(s * g * v);
            }
            previous = v;
        }
    }
}

} // namespace jukebox
