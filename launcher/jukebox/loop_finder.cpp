/*
 * Looks for a repeat in a song by comparing the song with itself shifted in time. findLoop turns
 * the samples into one low-rate float channel, measures levels to bound the music, then has
 * spectralFrames make one unit-length vector about every 0.1 s. For each shift, shortest first,
 * BandRows yields the similarity of every frame to the one that much later; a long similar run
 * gives a coarse length, which refineLength settles to the sample. windowSimilarity then decides
 * whether the repeat is exact and where it starts. The only state kept between calls is the
 * twiddle table, built on first use.
 */
#include "launcher/jukebox/loop_finder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "launcher/jukebox/resample.h"

namespace jukebox {
namespace {

// About 0.19 s at the analysis rate, so successive frames, 1102 samples apart, overlap by nearly
// half.
constexpr int FRAME_SAMPLES = 2048;
// About 0.1 s, which findLoop takes as exactly 0.1 s. The difference grows with the lag: 300
// frames are 330600 samples, while 30 s are 330750. refineLength's search of 0.15 s either way
// absorbs such an offset.
constexpr int FRAME_STEP = 1102;
// The input of the transform is real, so the upper half of its output mirrors the lower and only
// these bins carry information.
constexpr int HALF_BINS = FRAME_SAMPLES / 2;
constexpr double RATE = LOOP_ANALYSIS_RATE;

constexpr int MIN_LAG_FRAMES = 80;     // 8 s
constexpr int MIN_USABLE_FRAMES = 240; // about 24 s
// Two hits this many frames apart belong to different runs: ten misses in a row are bridged,
// eleven split the run.
constexpr int RUN_GAP_FRAMES = 12;
// About 20 s of similar frames, so that a repeated phrase is not taken for the loop.
constexpr int MIN_RUN_FRAMES = 200;
constexpr qint64 REFERENCE_SAMPLES = 33075; // 3 s
constexpr qint64 EXACT_WINDOW = 11025;      // 1 s
constexpr qint64 START_WINDOW = 2756;       // 0.25 s
constexpr qint64 START_STEP = 551;          // 0.05 s
constexpr int START_RUN = 30;

// One-channel floats in [-1, 1) at LOOP_ANALYSIS_RATE. The division by channels needs channels to
// be at least 1, which findLoop checks first.
std::vector<float> analysisSignal(const QList<qint16>& pcm, int channels, int sampleRate) {
    // Converted a block at a time, so only the floats are ever held for the whole song.
    std::vector<float> signal;
    // Only a size estimate to spare reallocations; the extra 1 makes up for the fraction cut off.
    if (sampleRate > 0) {
        signal.reserve(size_t(double(pcm.size() / channels) * RATE / sampleRate) + 1);
    }
    resampleBlocks(pcm, channels, sampleRate, 1, LOOP_ANALYSIS_RATE,
                   [&signal](const qint16* values, qint64 count) {
                       for (qint64 i = 0; i < count; ++i) {
                           signal.push_back(float(values[i]) / 32768.0f);
                       }
                   });
    return signal;
}

constexpr int LAG_GROUP = 4; // lags whose similarities are made in one pass over the frames
constexpr int K_LANES = 8;   // frame pairs of one lag summed side by side

using Lanes = float __attribute__((vector_size(K_LANES * sizeof(float))));

// sims[i * simStride + k] = frame (k + lag + i) . frame k for i < LAG_GROUP and k < count
// rounded up to K_LANES, each summed band by band in order. The sums stay in registers over the
// bands, and each frame k is loaded once for the whole group of lags.
__attribute__((target_clones("avx2", "default"))) void groupSimilarities(const float* rows,
                                                                         size_t stride, int lag,
                                                                         int count, float* sims,
                                                                         size_t simStride) {
    // The last step may run up to 7 frames past count. Those surplus sums are still written, so
    // sims needs room for count rounded up to 8, and the rows need readable padding.
    for (int k = 0; k < count; k += K_LANES) {
        Lanes sum[LAG_GROUP] = {};
        const float* row = rows + k;
        for (int b = 0; b < SPECTRAL_BANDS; ++b, row += stride) {
            Lanes now;
            // Copied with memcpy because the frame positions are not aligned for the vector type,
            // the later ones least of all, as they move by one float per lag.
            std::memcpy(&now, row, sizeof now);
            for (int i = 0; i < LAG_GROUP; ++i) {
                Lanes later;
                std::memcpy(&later, row + lag + i, sizeof later);
                sum[i] += later * now;
            }
        }
        for (int i = 0; i < LAG_GROUP; ++i) {
            std::memcpy(sims + size_t(i) * simStride + size_t(k), &sum[i], sizeof sum[i]);
        }
    }
}

// Frames stored band by band, so that the similarity of many frame pairs at one lag is a run of
// independent products over contiguous memory. Each row ends in zeros, far enough for a group's
// last lag read past the last frame.
class BandRows {
public:
    // The padding is 4 + 2 * 8 = 20 floats. The furthest read is at lag + 3 + k + 7 with k at most
    // usable - lag - 1, hence index usable + 9, which stays inside the row's zeros.
    BandRows(const std::vector<float>& frames, int usable)
        : m_stride(size_t(usable + LAG_GROUP + 2 * K_LANES)) {
        m_rows.assign(size_t(SPECTRAL_BANDS) * m_stride, 0.0f);
        for (size_t k = 0; k < size_t(usable); ++k) {
            for (int b = 0; b < SPECTRAL_BANDS; ++b) {
                // Transposes from frame by frame to band by band.
                m_rows[size_t(b) * m_stride + k] = frames[k * SPECTRAL_BANDS + size_t(b)];
            }
        }
    }

    size_t stride() const { return m_stride; }

    // The similarities of lags lag .. lag + LAG_GROUP - 1 for k < count (the first lag's count),
    // lag i's at sims + i * stride().
    void similarities(int lag, int count, float* sims) const {
        // The row stride also spaces the results, so sims must hold LAG_GROUP * stride() floats.
        groupSimilarities(m_rows.data(), m_stride, lag, count, sims, m_stride);
    }

private:
    size_t m_stride;
    std::vector<float> m_rows;
};

// Half-open bin ranges, low included and high excluded.
struct BandEdges {
    int low[SPECTRAL_BANDS];
    int high[SPECTRAL_BANDS];
};

// Edges spaced evenly in pitch: the formula starts at 80 Hz for b = 0 and reaches 80 * 62.5 = 5000
// Hz for b = 40. At 11025 samples a second, edge 0 is bin 14.86, rounded up to 15, and edge 1 is
// 16.48, rounded up to 17, so band 0 sums bins 15 and 16. Each band ends where the next begins, so
// no bin counts twice.
BandEdges bandEdges() {
    BandEdges edges{};
    auto edge = [](int b) {
        const double bin = std::pow(62.5, b / 40.0) * 80.0 * FRAME_SAMPLES / RATE;
        return std::min(HALF_BINS, int(std::ceil(bin)));
    };
    for (int b = 0; b < SPECTRAL_BANDS; ++b) {
        edges.low[b] = edge(b);
        edges.high[b] = edge(b + 1);
    }
    return edges;
}

using Doubles = double __attribute__((vector_size(4 * sizeof(double))));
using Floats = float __attribute__((vector_size(4 * sizeof(float))));

// dots[lane] = sum over i of ref[i] x at[i + lane] in doubles, for 4 x VECTORS candidates side by
// side, each summed sample by sample in order.
template <size_t VECTORS>
__attribute__((always_inline)) inline void dotsSideBySide(const float* ref, const float* at,
                                                          double* dots) {
    // Forced inline so that the loop is compiled anew inside each target clone of its callers and
    // uses that clone's instructions.
    Doubles dot[VECTORS] = {};
    for (qint64 i = 0; i < REFERENCE_SAMPLES; ++i) {
        const double r = ref[i];
        for (size_t v = 0; v < VECTORS; ++v) {
            Floats later;
            std::memcpy(&later, at + i + qint64(4 * v), sizeof later);
            // Widened to double before the multiplication, as in refineLength's scalar loop, so a
            // candidate is summed alike whichever loop takes it.
            dot[v] += r * __builtin_convertvector(later, Doubles);
        }
    }
    for (size_t v = 0; v < VECTORS; ++v) {
        std::memcpy(dots + 4 * v, &dot[v], sizeof dot[v]);
    }
}

// Candidates per call. wideDots runs eight vectors of four doubles at once; narrowDots takes what
// is left in fours.
constexpr size_t WIDE_LANES = 32;
constexpr size_t NARROW_LANES = 4;

__attribute__((target_clones("avx2", "default"))) void wideDots(const float* ref, const float* at,
                                                                double* dots) {
    dotsSideBySide<WIDE_LANES / 4>(ref, at, dots);
}

__attribute__((target_clones("avx2", "default"))) void narrowDots(const float* ref, const float* at,
                                                                  double* dots) {
    dotsSideBySide<NARROW_LANES / 4>(ref, at, dots);
}

// Normalised correlation of a reference window with windows at start + l for l in [first, last],
// the candidate energy kept up to date sample by sample. Returns the first best l.
qint64 refineLength(const std::vector<float>& x, qint64 reference, qint64 first, qint64 last,
                    qint64 fallback) {
    // The whole reference window must lie inside x, since its energy is read before any range
    // check; findLoop makes sure of that. The fallback is returned when no candidate window fits
    // in the signal.
    const qint64 n = qint64(x.size());
    const float* ref = x.data() + reference;
    double referenceEnergy = 0.0;
    for (qint64 i = 0; i < REFERENCE_SAMPLES; ++i) {
        referenceEnergy += double(ref[i]) * ref[i];
    }
    // Clips the lengths so that the first candidate window does not start before sample 0 and the
    // last one ends at or before the end of x.
    const qint64 lo = std::max(first, -reference);
    const qint64 hi = std::min(last, n - REFERENCE_SAMPLES - reference);
    if (lo > hi) {
        return fallback;
    }
    const size_t candidates = size_t(hi - lo + 1);
    std::vector<double> energy(candidates);
    double e = 0.0;
    for (qint64 i = 0; i < REFERENCE_SAMPLES; ++i) {
        e += double(x[reference + lo + i]) * x[reference + lo + i];
    }
    energy[0] = e;
    // Moving the window by one sample adds the square that enters and takes off the one that
    // leaves, instead of summing 33075 squares again for every candidate.
    for (size_t j = 1; j < candidates; ++j) {
        const qint64 at = reference + lo + qint64(j);
        const double entering = x[at + REFERENCE_SAMPLES - 1];
        const double leaving = x[at - 1];
        e += entering * entering - leaving * leaving;
        energy[j] = e;
    }

    std::vector<double> dots(candidates);
    size_t j = 0;
    // For a 30 s guess the range is 329096 to 332403, which makes 3308 candidates: 103 wide calls
    // cover 3296, three narrow calls the other 12, and nothing is left for the scalar loop. A
    // batch runs only when all its lanes are real candidates, so no read passes the last window.
    for (; j + WIDE_LANES <= candidates; j += WIDE_LANES) {
        wideDots(ref, x.data() + reference + lo + qint64(j), dots.data() + j);
    }
    for (; j + NARROW_LANES <= candidates; j += NARROW_LANES) {
        narrowDots(ref, x.data() + reference + lo + qint64(j), dots.data() + j);
    }
    for (; j < candidates; ++j) {
        const float* at = x.data() + reference + lo + qint64(j);
        double dot = 0.0;
        for (qint64 i = 0; i < REFERENCE_SAMPLES; ++i) {
            dot += double(ref[i]) * at[i];
        }
        dots[j] = dot;
    }

    double best = -1.0;
    qint64 bestLength = fallback;
    for (j = 0; j < candidates; ++j) {
        double correlation = 0.0;
        // Near-silent windows get correlation 0, which avoids dividing by almost nothing.
        if (referenceEnergy > 1e-9 && energy[j] > 1e-9) {
            correlation = dots[j] / std::sqrt(referenceEnergy * energy[j]);
        }
        // Strictly greater, so the shortest of equally good lengths wins.
        if (correlation > best) {
            best = correlation;
            bestLength = lo + qint64(j);
        }
    }
    return bestLength;
}

} // namespace

namespace {

// Longer transforms still work, but compute their factors as they go. FRAME_SAMPLES is below this,
// so spectralFrames uses the table alone.
constexpr size_t TABLED_FFT_LENGTH = 4096;

// The twiddle factors of every butterfly length up to TABLED_FFT_LENGTH, each length's run made
// by the same repeated single-precision multiplication the transform would do, so the values are
// the same; the table only takes that dependency chain out of the inner loop.
struct Twiddles {
    std::vector<float> re;
    std::vector<float> im;
    std::vector<size_t> start; // by log2 of the length

    Twiddles() {
        // The runs lie one after another, len / 2 factors each: length 2 starts at 0, length 4 at
        // 1, length 8 at 3. Index 0 of start belongs to no length.
        for (size_t len = 2, bits = 1; len <= TABLED_FFT_LENGTH; len <<= 1, ++bits) {
            start.resize(bits + 1);
            start[bits] = re.size();
            const double angle = -2.0 * std::numbers::pi / double(len);
            const float stepRe = float(std::cos(angle));
            const float stepIm = float(std::sin(angle));
            float wRe = 1.0f;
            float wIm = 0.0f;
            for (size_t j = 0; j < len / 2; ++j) {
                re.push_back(wRe);
                im.push_back(wIm);
                const float nextRe = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
            }
        }
    }
};

// A function-local static, so the table is built once on the first call, even when several threads
// arrive together, and the reference stays valid until the program ends.
const Twiddles& twiddles() {
    static const Twiddles table;
    return table;
}

} // namespace

// In-place forward transform without scaling. The size must be a power of two: the reordering and
// the doubling butterfly lengths both rely on it.
void fft(std::vector<std::complex<float>>& data) {
    const size_t n = data.size();
    // Puts the elements in bit-reversed order. j counts along with i but carries from the top bit
    // down: for n = 8 it runs 4, 2, 6, 1 for i = 1 to 4. Swapping only when i < j moves each pair
    // once; without that test the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    const Twiddles& table = twiddles();
    size_t bits = 1;
    // bits must advance together with len, as it is the log2 that selects the table run.
    for (size_t len = 2; len <= n; len <<= 1, ++bits) {
        const double angle = -2.0 * std::numbers::pi / double(len);
        const float stepRe = float(std::cos(angle));
        const float stepIm = float(std::sin(angle));
        const bool tabled = len <= TABLED_FFT_LENGTH;
        const float* tableRe = tabled ? table.re.data() + table.start[bits] : nullptr;
        const float* tableIm = tabled ? table.im.data() + table.start[bits] : nullptr;
        for (size_t i = 0; i < n; i += len) {
            // The factor starts again at 1 for every block, since all blocks of one length use the
            // same sequence.
            float wRe = 1.0f;
            float wIm = 0.0f;
            for (size_t j = 0; j < len / 2; ++j) {
                if (tabled) {
                    wRe = tableRe[j];
                    wIm = tableIm[j];
                }
                std::complex<float>& top = data[i + j];
                std::complex<float>& bottom = data[i + j + len / 2];
                // Plain single-precision products: no NaN-recovery path of the library's operator.
                const float vRe = bottom.real() * wRe - bottom.imag() * wIm;
                const float vIm = bottom.real() * wIm + bottom.imag() * wRe;
                const float uRe = top.real();
                const float uIm = top.imag();
                top = {uRe + vRe, uIm + vIm};
                bottom = {uRe - vRe, uIm - vIm};
                if (!tabled) {
                    const float nextRe = wRe * stepRe - wIm * stepIm;
                    wIm = wRe * stepIm + wIm * stepRe;
                    wRe = nextRe;
                }
            }
        }
    }
}

// Returns frames * SPECTRAL_BANDS floats, frame after frame, each frame scaled to unit length so
// that a plain dot product of two is their cosine similarity. frameCount may be null.
std::vector<float> spectralFrames(const std::vector<float>& signal, int* frameCount) {
    const qint64 n = qint64(signal.size());
    // Only whole frames count: 2047 samples give none, 2048 give one and 3150 give two.
    const int frames = n >= FRAME_SAMPLES ? int((n - FRAME_SAMPLES) / FRAME_STEP + 1) : 0;
    if (frameCount) {
        *frameCount = frames;
    }
    std::vector<float> out(size_t(frames) * SPECTRAL_BANDS);
    if (frames == 0) {
        return out;
    }
    std::vector<float> window(FRAME_SAMPLES);
    for (int k = 0; k < FRAME_SAMPLES; ++k) {
        // A Hann window, which fades both ends to zero so that the cut edges do not smear energy
        // over the bands.
        window[k] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / (FRAME_SAMPLES - 1)));
    }
    const BandEdges edges = bandEdges();
    std::vector<std::complex<float>> buffer(FRAME_SAMPLES);
    for (int i = 0; i < frames; ++i) {
        const float* x = signal.data() + qint64(i) * FRAME_STEP;
        for (int k = 0; k < FRAME_SAMPLES; ++k) {
            buffer[k] = {x[k] * window[k], 0.0f};
        }
        fft(buffer);
        float* bands = out.data() + size_t(i) * SPECTRAL_BANDS;
        double mean = 0.0;
        for (int b = 0; b < SPECTRAL_BANDS; ++b) {
            double sum = 0.0;
            for (int bin = edges.low[b]; bin < edges.high[b]; ++bin) {
                const float re = buffer[bin].real();
                const float im = buffer[bin].imag();
                sum += re * re + im * im;
            }
            // The logarithm keeps loud bands from drowning the others; log1p makes silence exactly
            // 0 rather than minus infinity.
            bands[b] = float(std::log1p(sum * 10000.0));
            mean += bands[b];
        }
        // Taking off the frame's own mean leaves the shape of the spectrum and largely removes its
        // loudness.
        const float frameMean = float(mean / SPECTRAL_BANDS);
        for (int b = 0; b < SPECTRAL_BANDS; ++b) {
            bands[b] -= frameMean;
        }
    }
    // Taking off each band's mean over the song removes the colour all frames share, which would
    // otherwise make unrelated frames look alike. A single frame becomes all zeros here.
    for (int b = 0; b < SPECTRAL_BANDS; ++b) {
        double mean = 0.0;
        for (int i = 0; i < frames; ++i) {
            mean += out[size_t(i) * SPECTRAL_BANDS + b];
        }
        const float bandMean = float(mean / frames);
        for (int i = 0; i < frames; ++i) {
            out[size_t(i) * SPECTRAL_BANDS + b] -= bandMean;
        }
    }
    // Scaling has to come last, because both subtractions change the lengths. The small constant
    // keeps an all-zero frame at zero, so it resembles nothing.
    for (int i = 0; i < frames; ++i) {
        float* bands = out.data() + size_t(i) * SPECTRAL_BANDS;
        double energy = 0.0;
        for (int b = 0; b < SPECTRAL_BANDS; ++b) {
            energy += double(bands[b]) * bands[b];
        }
        const float scale = float(1.0 / (std::sqrt(energy) + 1e-9));
        for (int b = 0; b < SPECTRAL_BANDS; ++b) {
            bands[b] *= scale;
        }
    }
    return out;
}

// Mean power in dB of consecutive windows; an incomplete last window is dropped. The window is cut
// to whole samples, so 0.05 s is 551 of them. Digital silence gives -180 dB through the added
// 1e-18.
std::vector<double> levelsDb(const std::vector<float>& signal, double seconds) {
    std::vector<double> levels;
    const qint64 length = qint64(seconds * RATE);
    if (length <= 0) {
        return levels;
    }
    const qint64 windows = qint64(signal.size()) / length;
    levels.reserve(size_t(windows));
    for (qint64 w = 0; w < windows; ++w) {
        double sum = 0.0;
        for (qint64 i = w * length; i < (w + 1) * length; ++i) {
            sum += double(signal[i]) * signal[i];
        }
        levels.push_back(10.0 * std::log10(sum / double(length) + 1e-18));
    }
    return levels;
}

// Cosine similarity of the n samples at a and at b, from -1 to 1. A window outside the signal or
// one that is nearly silent gives 0, so callers may probe past the end and simply count a miss.
double windowSimilarity(const std::vector<float>& signal, qint64 a, qint64 b, qint64 n) {
    const qint64 size = qint64(signal.size());
    if (a < 0 || b < 0 || n <= 0 || a + n > size || b + n > size) {
        return 0.0;
    }
    double dot = 0.0;
    double energyA = 0.0;
    double energyB = 0.0;
    for (qint64 i = 0; i < n; ++i) {
        const double x = signal[a + i];
        const double y = signal[b + i];
        dot += x * y;
        energyA += x * x;
        energyB += y * y;
    }
    if (energyA <= 1e-9 || energyB <= 1e-9) {
        return 0.0;
    }
    return dot / std::sqrt(energyA * energyB);
}

// Lags are tried from short to long and the first that passes every test is returned. musicStart
// and musicEnd are filled even when no loop is found, as long as the format is valid.
LoopInfo findLoop(const QList<qint16>& pcm, int channels, int sampleRate) {
    LoopInfo info;
    if (channels < 1 || sampleRate <= 0) {
        return info;
    }
    const std::vector<float> x = analysisSignal(pcm, channels, sampleRate);
    const qint64 n = qint64(x.size());
    const double duration = double(n) / RATE;

    // The music starts at the first 0.05 s window above -45 dB, or at 0 when there is none.
    const std::vector<double> fine = levelsDb(x, 0.05);
    const auto firstLoud =
        std::find_if(fine.begin(), fine.end(), [](double level) { return level > -45.0; });
    info.musicStart = firstLoud == fine.end() ? 0.0 : 0.05 * double(firstLoud - fine.begin());

    info.musicEnd = duration;
    const std::vector<double> coarse = levelsDb(x, 0.4);
    if (coarse.size() >= 5) {
        std::vector<double> sorted = coarse;
        std::sort(sorted.begin(), sorted.end());
        // The level a quarter of the windows reach or exceed, taken as the song's usual loudness:
        // with 101 windows it is sorted[75]. The music ends with the last window no more than 10
        // dB below it, so a fading tail is left out.
        const double p = sorted[size_t(double(sorted.size() - 1) * 0.75)];
        for (size_t i = coarse.size(); i-- > 0;) {
            if (coarse[i] >= p - 10.0) {
                info.musicEnd = std::min(duration, 0.4 * double(i + 1));
                break;
            }
        }
    }
    // Bounds less than a second apart, or crossed, give way to the whole song.
    if (info.musicStart + 1.0 >= info.musicEnd) {
        info.musicStart = 0.0;
        info.musicEnd = duration;
    }

    // Counts the silent windows at the end. They are kept out of the comparison, because they hold
    // no music to match.
    qint64 silentWindows = 0;
    for (size_t i = fine.size(); i-- > 0 && fine[i] <= -50.0;) {
        ++silentWindows;
    }

    int frameCount = 0;
    const std::vector<float> frames = spectralFrames(x, &frameCount);
    const int usable =
        int(std::min<qint64>(qint64((duration - double(silentWindows) * 0.05) / 0.1), frameCount));
    if (usable < MIN_USABLE_FRAMES) {
        return info;
    }

    // With 580 usable frames the lags run from 80 to 386, that is from 8 s to 38.6 s.
    const int maxLag = int(usable / 1.5);
    const BandRows rows(frames, usable);
    std::vector<float> sims(size_t(LAG_GROUP) * rows.stride());
    for (int lag = MIN_LAG_FRAMES; lag <= maxLag; ++lag) {
        if (usable - lag < MIN_LAG_FRAMES) {
            break;
        }
        const int count = usable - lag;
        const int inGroup = (lag - MIN_LAG_FRAMES) % LAG_GROUP;
        // The first lag of each group computes all four. Its count is the largest of the group, so
        // the later lags find every value they read. This needs lag to go up by one without
        // skipping a group's first.
        if (inGroup == 0) {
            rows.similarities(lag, count, sims.data());
        }
        const float* sim = sims.data() + size_t(inGroup) * rows.stride();
        // Runs of similar frames; short gaps do not end a run.
        int runStart = 0;
        int runLength = 0;
        int currentStart = -1;
        int lastHit = -RUN_GAP_FRAMES - 1;
        for (int k = 0; k < count; ++k) {
            if (double(sim[size_t(k)]) <= 0.7) {
                continue;
            }
            // A run's length spans from its first to its last hit, bridged misses included. Of
            // equally long runs the earliest is kept.
            if (currentStart < 0 || k - lastHit >= RUN_GAP_FRAMES) {
                currentStart = k;
            }
            lastHit = k;
            if (lastHit - currentStart + 1 > runLength) {
                runStart = currentStart;
                runLength = lastHit - currentStart + 1;
            }
        }
        const double u = runStart * 0.1;
        // The run must cover at least 200 frames and four fifths of the lag, so lag 300 needs 240,
        // and must begin in the first half of the song.
        if (runLength < std::max(MIN_RUN_FRAMES, int(0.8 * lag)) || u > duration * 0.5) {
            continue;
        }
        double meanSim = 0.0;
        for (int k = runStart; k < runStart + runLength; ++k) {
            meanSim += sim[size_t(k)];
        }
        // The average counts the bridged misses too, so a run full of gaps fails here although its
        // hits pass 0.7.
        if (meanSim / runLength < 0.8) {
            continue;
        }

        // Refine the length to the sample on a 3 s reference window.
        const double G = lag * 0.1;
        qint64 J = qint64(G * RATE);
        // Places the reference window some way into the run, away from its uncertain start. With
        // lag 300 and u = 2 s it begins at 6 + 2 + 0.3 = 8.3 s. If it would not fit before the
        // end, the coarse length stays.
        const qint64 M = qint64((std::min(6.0, G * 0.5) + u + 0.3) * RATE);
        if (M + REFERENCE_SAMPLES < n) {
            J = refineLength(x, M, qint64((G - 0.15) * RATE), qint64((G + 0.15) * RATE), J);
        }
        const double loopLength = double(J) / RATE;

        // Exactness: 1 s windows one loop apart across the run.
        const qint64 end = std::min(n, qint64(((runStart + runLength) * 0.1 + loopLength) * RATE));
        int windows = 0;
        int hits = 0;
        for (qint64 q = qint64((u + 0.3) * RATE); q + J + EXACT_WINDOW <= end; q += EXACT_WINDOW) {
            ++windows;
            if (windowSimilarity(x, q, q + J, EXACT_WINDOW) >= 0.9) {
                ++hits;
            }
        }
        info.found = true;
        // Eight matching windows out of ten are enough; with no window to test the loop is not
        // exact.
        info.exact = windows > 0 && double(hits) / windows >= 0.8;
        // A provisional start one second into the run, kept when no exact one is found.
        info.loopStart = u + 1.0;
        info.loopLength = loopLength;

        if (info.exact) {
            // The exact start: the first of 30 matching 0.25 s windows in 0.05 s steps.
            const qint64 off0 = std::max<qint64>(0, qint64((u - 3.0) * RATE));
            const qint64 offEnd = qint64((u + 15.0) * RATE);
            std::vector<bool> records;
            for (qint64 off = off0; off <= offEnd; off += START_STEP) {
                records.push_back(windowSimilarity(x, off, off + J, START_WINDOW) >= 0.9);
            }
            bool placed = false;
            if (records.size() >= size_t(START_RUN)) {
                int streak = 0;
                for (size_t l = 0; l < records.size(); ++l) {
                    streak = records[l] ? streak + 1 : 0;
                    if (streak == START_RUN) {
                        const size_t first = l + 1 - START_RUN;
                        // Streak end l = 41 gives first = 12, so the loop starts 12 * 551 = 6612
                        // samples, about 0.6 s, after off0, plus 0.1 s.
                        info.loopStart = double(off0 + START_STEP * qint64(first)) / RATE + 0.1;
                        placed = true;
                        break;
                    }
                }
            }
            // Without an unbroken streak the loop is only musical and must still pass the tests
            // below, which an exact loop skips.
            info.exact = placed;
            if (info.exact) {
                return info;
            }
        }
        // Rejects a loop only if both hold: the run covers less than one and a half loops, and two
        // passes end before three quarters of the music. A 30 s loop from 3 s with a 40 s run
        // fails in 100 s of music, as 45 > 40 and 75 > 63, but is accepted in 80 s, as 60 < 63. A
        // longer lag may then fit better.
        const bool tooShortForTheRun = loopLength * 1.5 > runLength * 0.1;
        const bool leavesTooMuch = info.musicEnd * 0.75 > 2.0 * loopLength + info.loopStart;
        if (tooShortForTheRun && leavesTooMuch) {
            info.found = false;
            info.exact = false;
            continue;
        }
        return info;
    }
    // Clears what a rejected candidate left behind; the music's bounds stay, for looping the whole
    // song.
    info.found = false;
    info.exact = false;
    info.loopStart = 0.0;
    info.loopLength = 0.0;
    return info;
}

// Gives for example "loop 30.00 s from 3.0 s (musical)".
QString describeLoop(const LoopInfo& info) {
    if (info.found) {
        return QStringLiteral("loop %1 s from %2 s (%3)")
            .arg(info.loopLength, 0, 'f', 2)
            .arg(info.loopStart, 0, 'f', 1)
            .arg(info.exact ? QStringLiteral("exact") : QStringLiteral("musical"));
    }
    return QStringLiteral("no repeat: the whole song loops, %1 s to %2 s")
        .arg(info.musicStart, 0, 'f', 1)
        .arg(info.musicEnd, 0, 'f', 1);
}

} // namespace jukebox
