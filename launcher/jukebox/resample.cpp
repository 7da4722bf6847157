#include "launcher/jukebox/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <numeric>
#include <utility>

#include <QMutex>
#include <QMutexLocker>

#include "launcher/jukebox/sample_rounding.h"

namespace jukebox {
namespace {

constexpr qint64 MAX_OUTPUT_SAMPLES = qint64(1) << 31;
// Output frames filtered per block: the source span of a block stays in the first cache level.
constexpr qint64 BLOCK_FRAMES = 1024;
constexpr int BEFORE = 15; // taps before the position; 16 after it
constexpr qint64 MAX_TABLED_REMAINDERS = 1 << 16;

// Two channels of one frame, as the hardware's pair of doubles.
using Pair = double __attribute__((vector_size(16)));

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

// The same with every tap twice, so one load gives a tap for both channels of a stereo frame.
const std::vector<double>& sincTableAsPairs(double cutoff) {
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
    auto pairs = std::make_unique<std::vector<double>>(2 * table.size());
    for (size_t k = 0; k < table.size(); ++k) {
        (*pairs)[2 * k] = (*pairs)[2 * k + 1] = table[k];
    }
    cache.emplace_back(&table, std::move(pairs));
    return *cache.back().second;
}

// Stereo output frames two at a time when the source position moves by at most one frame per
// output frame (a rise in rate): one load then holds source frames i and i + 1, both channels, and
// the pair's taps sit side by side as {left of n, right of n, left of n + 1, right of n + 1}. A
// pair runs over PAIR_TAPS loads from one frame before frame n's window; the taps that fall
// outside a frame's own window are zero, and a zero product added to a sum leaves it as it was
// (at most a zero's sign, which no rounding sees), so each frame's sum is still its own 32
// products added in order.
constexpr int PAIR_TAPS = SINC_TAPS + 1;
constexpr qint64 MAX_PAIRED_REMAINDERS = 1024;
using Quad = double __attribute__((vector_size(32)));

// sums[4 p .. 4 p + 3] for the pairs p < pairs; source frame offsets[2 p] - 1 is the pair's
// first load.
__attribute__((target_clones("avx2", "default"))) void
filterStereoPairs(const double* source, const qint64* offsets, const double* const* taps,
                  qint64 pairs, double* sums) {
    constexpr int IN_FLIGHT = 6;
    qint64 p = 0;
    for (; p + IN_FLIGHT <= pairs; p += IN_FLIGHT) {
        const double* x[IN_FLIGHT];
        const double* row[IN_FLIGHT];
        for (int lane = 0; lane < IN_FLIGHT; ++lane) {
            x[lane] = source + 2 * (offsets[2 * (p + lane)] - 1);
            row[lane] = taps[p + lane];
        }
        Quad sum[IN_FLIGHT] = {};
        for (int j = 0; j < PAIR_TAPS; ++j) {
            for (int lane = 0; lane < IN_FLIGHT; ++lane) {
                Quad frames;
                Quad tap;
                std::memcpy(&frames, x[lane] + 2 * j, sizeof frames);
                std::memcpy(&tap, row[lane] + 4 * j, sizeof tap);
                sum[lane] += frames * tap;
            }
        }
        // Lane by lane: a copy of the whole array would keep the sums in memory, not registers.
        for (int lane = 0; lane < IN_FLIGHT; ++lane) {
            std::memcpy(sums + 4 * (p + lane), &sum[lane], sizeof sum[lane]);
        }
    }
    for (; p < pairs; ++p) {
        const double* x = source + 2 * (offsets[2 * p] - 1);
        const double* row = taps[p];
        Quad sum = {};
        for (int j = 0; j < PAIR_TAPS; ++j) {
            Quad frames;
            Quad tap;
            std::memcpy(&frames, x + 2 * j, sizeof frames);
            std::memcpy(&tap, row + 4 * j, sizeof tap);
            sum += frames * tap;
        }
        std::memcpy(sums + 4 * p, &sum, sizeof sum);
    }
}

// One conversion: the channel rule, and the rate ratio as the exact fraction num / den of
// source frames per output frame, so every position is a whole frame and a phase.
class Conversion {
public:
    Conversion(const qint16* pcm, qint64 frames, int srcChannels, int dstChannels, int srcRate,
               int dstRate)
        : m_pcm(pcm), m_frames(frames), m_srcChannels(srcChannels), m_dstChannels(dstChannels) {
        const int common = std::gcd(srcRate, dstRate);
        m_num = srcRate / common;
        m_den = dstRate / common;
        m_wholeStep = m_num / m_den;
        m_restStep = m_num % m_den;
        const double step = double(srcRate) / double(dstRate);
        const double cutoff = std::min(1.0, 1.0 / step) * 0.92;
        m_tapWidth = dstChannels == 2 ? 2 : 1;
        m_taps = (m_tapWidth == 2 ? sincTableAsPairs(cutoff) : sincTableAsDoubles(cutoff)).data();
        m_outFrames = qint64(double(frames) / step);
        m_offsets.resize(size_t(BLOCK_FRAMES));
        m_rows.resize(size_t(BLOCK_FRAMES));
        if (m_den <= MAX_TABLED_REMAINDERS) {
            m_rowOfRest.resize(size_t(m_den));
            for (qint64 rest = 0; rest < m_den; ++rest) {
                m_rowOfRest[size_t(rest)] = rowFor(rest);
            }
        }
        if (dstChannels == 2 && m_wholeStep == 0 && m_den <= MAX_PAIRED_REMAINDERS) {
            buildPairTaps(sincTableAsDoubles(cutoff).data());
        }
    }

    qint64 outFrames() const { return m_outFrames; }

    // Output frames [first, first + count) into out (count x dstChannels values).
    void run(qint64 first, qint64 count, qint16* out) {
        // Positions step by whole frames and a remainder of den: no division per frame.
        qint64 base = first * m_num / m_den;
        qint64 rest = first * m_num % m_den;
        const qint64 spanFirst = base - BEFORE;
        for (qint64 n = 0; n < count; ++n) {
            m_offsets[size_t(n)] = base - BEFORE - spanFirst;
            m_rows[size_t(n)] = m_rowOfRest.empty() ? rowFor(rest) : m_rowOfRest[size_t(rest)];
            if (!m_pairTaps.empty() && n % 2 == 0) {
                m_pairRows[size_t(n / 2)] = m_pairTaps.data() + size_t(rest) * PAIR_TAPS * 4;
            }
            base += m_wholeStep;
            rest += m_restStep;
            if (rest >= m_den) {
                rest -= m_den;
                ++base;
            }
        }
        const qint64 span = m_offsets[size_t(count - 1)] + SINC_TAPS;
        gather(spanFirst, span);
        m_sums.resize(size_t(count) * size_t(m_dstChannels));
        switch (m_dstChannels) {
        case 1:
            filterMono(count);
            break;
        case 2:
            if (!m_pairTaps.empty()) {
                const qint64 pairs = count / 2;
                filterStereoPairs(m_source.data() + 2, m_offsets.data(), m_pairRows.data(), pairs,
                                  m_sums.data());
                filterStereo(2 * pairs, count);
            } else {
                filterStereo(0, count);
            }
            break;
        default:
            filterAny(count);
            break;
        }
        roundToSamples(m_sums.data(), qsizetype(m_sums.size()), out);
    }

    // The channel-converted source frames, without filtering.
    void convertOnly(qint64 first, qint64 count, qint16* out) const {
        for (qint64 f = 0; f < count; ++f) {
            for (int c = 0; c < m_dstChannels; ++c) {
                out[f * m_dstChannels + c] = qint16(converted(first + f, c));
            }
        }
    }

private:
    // The taps of the pair whose first frame has remainder rest, for every remainder (see
    // filterStereoPairs); plain is the table of single taps.
    void buildPairTaps(const double* plain) {
        m_pairTaps.assign(size_t(m_den) * PAIR_TAPS * 4, 0.0);
        m_pairRows.resize(size_t(BLOCK_FRAMES / 2 + 1));
        auto row = [&](qint64 rest) {
            return plain + size_t(rest * SINC_PHASES / m_den) * SINC_TAPS;
        };
        for (qint64 rest = 0; rest < m_den; ++rest) {
            qint64 next = rest + m_restStep;
            const qint64 step = next >= m_den ? 1 : 0; // source frames from frame n to n + 1
            next -= step * m_den;
            const double* first = row(rest);
            const double* second = row(next);
            double* pair = m_pairTaps.data() + size_t(rest) * PAIR_TAPS * 4;
            for (int j = 0; j < PAIR_TAPS; ++j) {
                // Load j holds source frames window + j - 1 and window + j.
                const int own = j - 1;
                const int later = step == 1 ? j - 1 : j;
                const double low = own >= 0 && own < SINC_TAPS ? first[own] : 0.0;
                const double high = later >= 0 && later < SINC_TAPS ? second[later] : 0.0;
                pair[4 * j] = pair[4 * j + 1] = low;
                pair[4 * j + 2] = pair[4 * j + 3] = high;
            }
        }
    }

    // The tap row of a position rest / den of the way past a source frame.
    const double* rowFor(qint64 rest) const {
        return m_taps + size_t(rest * SINC_PHASES / m_den) * SINC_TAPS * size_t(m_tapWidth);
    }

    int converted(qint64 frame, int channel) const {
        const qint16* in = m_pcm + frame * m_srcChannels;
        if (m_srcChannels == 1) {
            return in[0];
        }
        if (m_dstChannels == 1) {
            return (int(in[0]) + int(in[1])) / 2; // toward zero, as C++ divides
        }
        return in[std::min(channel, m_srcChannels - 1)];
    }

    // Source frames [first, first + span) as doubles, zeros outside the song: a zero adds
    // nothing to a sum, so the ends need no shorter windows.
    void gather(qint64 first, qint64 span) {
        const int channels = m_dstChannels;
        // The pairs read one frame before the first window and one after the last.
        const qint64 margin = m_pairTaps.empty() ? 0 : 1;
        m_source.assign(size_t(span + 2 * margin) * size_t(channels), 0.0);
        const qint64 from = std::max<qint64>(first, 0);
        const qint64 to = std::min(first + span, m_frames);
        double* s = m_source.data() + (from - first + margin) * channels;
        if (m_srcChannels == channels) {
            const qint16* in = m_pcm + from * channels;
            for (qint64 v = 0; v < (to - from) * channels; ++v) {
                s[v] = in[v];
            }
            return;
        }
        for (qint64 frame = from; frame < to; ++frame) {
            for (int c = 0; c < channels; ++c) {
                *s++ = double(converted(frame, c));
            }
        }
    }

    // Every sum is added tap by tap from 0, as one plain sum per sample would be; the speed comes
    // from several independent sums in flight and, in stereo, both channels in one register.
    void filterMono(qint64 count) {
        constexpr int LANES = 4;
        qint64 n = 0;
        for (; n + LANES <= count; n += LANES) {
            const double* x[LANES];
            const double* row[LANES];
            for (int lane = 0; lane < LANES; ++lane) {
                x[lane] = m_source.data() + m_offsets[size_t(n + lane)];
                row[lane] = m_rows[size_t(n + lane)];
            }
            double sum[LANES] = {0.0, 0.0, 0.0, 0.0};
            for (int k = 0; k < SINC_TAPS; ++k) {
                for (int lane = 0; lane < LANES; ++lane) {
                    sum[lane] += x[lane][k] * row[lane][k];
                }
            }
            for (int lane = 0; lane < LANES; ++lane) {
                m_sums[size_t(n + lane)] = sum[lane];
            }
        }
        for (; n < count; ++n) {
            const double* x = m_source.data() + m_offsets[size_t(n)];
            const double* row = m_rows[size_t(n)];
            double sum = 0.0;
            for (int k = 0; k < SINC_TAPS; ++k) {
                sum += x[k] * row[k];
            }
            m_sums[size_t(n)] = sum;
        }
    }

    void filterStereo(qint64 first, qint64 count) {
        constexpr int LANES = 4;
        const double* source = m_source.data() + (m_pairTaps.empty() ? 0 : 2);
        qint64 n = first;
        auto load = [](const double* at) {
            Pair v;
            std::memcpy(&v, at, sizeof v);
            return v;
        };
        for (; n + LANES <= count; n += LANES) {
            const double* x[LANES];
            const double* row[LANES];
            for (int lane = 0; lane < LANES; ++lane) {
                x[lane] = source + 2 * m_offsets[size_t(n + lane)];
                row[lane] = m_rows[size_t(n + lane)];
            }
            Pair sum[LANES] = {};
            for (int k = 0; k < SINC_TAPS; ++k) {
                for (int lane = 0; lane < LANES; ++lane) {
                    sum[lane] += load(x[lane] + 2 * k) * load(row[lane] + 2 * k);
                }
            }
            for (int lane = 0; lane < LANES; ++lane) {
                std::memcpy(m_sums.data() + 2 * (n + lane), &sum[lane], sizeof(Pair));
            }
        }
        for (; n < count; ++n) {
            const double* x = source + 2 * m_offsets[size_t(n)];
            const double* row = m_rows[size_t(n)];
            Pair sum = {};
            for (int k = 0; k < SINC_TAPS; ++k) {
                sum += load(x + 2 * k) * load(row + 2 * k);
            }
            std::memcpy(m_sums.data() + 2 * n, &sum, sizeof(Pair));
        }
    }

    void filterAny(qint64 count) {
        const int channels = m_dstChannels;
        for (qint64 n = 0; n < count; ++n) {
            const double* x = m_source.data() + channels * m_offsets[size_t(n)];
            const double* row = m_rows[size_t(n)];
            for (int c = 0; c < channels; ++c) {
                double sum = 0.0;
                for (int k = 0; k < SINC_TAPS; ++k) {
                    sum += x[k * channels + c] * row[k];
                }
                m_sums[size_t(n * channels + c)] = sum;
            }
        }
    }

    const qint16* m_pcm;
    qint64 m_frames;
    int m_srcChannels;
    int m_dstChannels;
    qint64 m_num = 1;
    qint64 m_den = 1;
    qint64 m_wholeStep = 1;
    qint64 m_restStep = 0;
    const double* m_taps = nullptr; // rows of taps, each tap twice for stereo
    int m_tapWidth = 1;
    qint64 m_outFrames = 0;
    std::vector<qint64> m_offsets; // of each output frame's first tap in m_source, in frames
    std::vector<const double*> m_rows;
    std::vector<const double*> m_rowOfRest; // rowFor of every remainder, when den is small
    std::vector<double> m_pairTaps;         // by remainder, when the frames go two at a time
    std::vector<const double*> m_pairRows;  // of each pair of the block
    std::vector<double> m_source;
    std::vector<double> m_sums;
};

bool validArguments(int srcChannels, int srcRate, int dstChannels, int dstRate) {
    return srcChannels >= 1 && dstChannels >= 1 && srcRate > 0 && dstRate > 0;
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

qint64 resampleBlocks(const QList<qint16>& pcm, int srcChannels, int srcRate, int dstChannels,
                      int dstRate, const BlockSink& sink) {
    if (!validArguments(srcChannels, srcRate, dstChannels, dstRate)) {
        return 0;
    }
    const qint64 frames = pcm.size() / srcChannels;
    Conversion conversion(pcm.constData(), frames, srcChannels, dstChannels, srcRate, dstRate);
    const bool filtered = srcRate != dstRate;
    const qint64 outFrames = filtered ? conversion.outFrames() : frames;
    // More than a list can hold (a crafted rate): nothing, rather than a failed allocation.
    if (double(outFrames) * dstChannels > double(MAX_OUTPUT_SAMPLES)) {
        return 0;
    }
    std::vector<qint16> block(size_t(BLOCK_FRAMES) * size_t(dstChannels));
    for (qint64 first = 0; first < outFrames; first += BLOCK_FRAMES) {
        const qint64 count = std::min(BLOCK_FRAMES, outFrames - first);
        if (filtered) {
            conversion.run(first, count, block.data());
        } else {
            conversion.convertOnly(first, count, block.data());
        }
        sink(block.data(), count * dstChannels);
    }
    return outFrames;
}

void resampleInto(const QList<qint16>& pcm, int srcChannels, int srcRate, int dstChannels,
                  int dstRate, QList<qint16>* out) {
    out->clear();
    if (!validArguments(srcChannels, srcRate, dstChannels, dstRate)) {
        return;
    }
    if (srcChannels == dstChannels && srcRate == dstRate) {
        *out = pcm;
        return;
    }
    const double step = double(srcRate) / double(dstRate);
    const double wanted = (srcRate == dstRate ? double(pcm.size() / srcChannels)
                                              : double(pcm.size() / srcChannels) / step) *
                          dstChannels;
    if (wanted > double(MAX_OUTPUT_SAMPLES)) {
        return;
    }
    out->reserve(qsizetype(wanted));
    resampleBlocks(pcm, srcChannels, srcRate, dstChannels, dstRate,
                   [out](const qint16* values, qint64 count) {
                       const qsizetype old = out->size();
                       out->resize(old + count);
                       std::memcpy(out->data() + old, values, size_t(count) * sizeof(qint16));
                   });
}

QList<qint16> resample(const QList<qint16>& pcm, int srcChannels, int srcRate, int dstChannels,
                       int dstRate) {
    QList<qint16> out;
    resampleInto(pcm, srcChannels, srcRate, dstChannels, dstRate, &out);
    return out;
}

} // namespace jukebox
