/*
 * Measures a recording's loudness as one gated figure. Each channel passes through a shelf and
 * then a high-pass filter, the squared outputs of all channels are summed over 100 ms sub-blocks,
 * and four neighbouring sub-blocks at a time form overlapping 400 ms blocks. Two averaging passes
 * follow, the first setting the threshold for the second. The filters carry state from sample to
 * sample, so frames must go through in order and each channel needs its own pair.
 */
#include "launcher/jukebox/loudness.h"

#include <cmath>
#include <limits>
#include <vector>

namespace jukebox {
namespace {

// A second-order filter in transposed direct form II, with its coefficients already divided by a0.
// z1 has to be updated before z2, because it reads the old z2.
struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Stage 1: the head's high shelf (+4 dB above about 1.7 kHz).
Biquad highShelf(int sampleRate) {
    // Dividing by the rate gives radians per sample, which keeps the shelf at the same frequency
    // for every sample rate.
    const double w = 10568.157157295249 / sampleRate;
    const double A = std::pow(10.0, 0.09999609634925);
    const double alpha = std::sin(w) / 1.4143504739108386;
    const double c = std::cos(w);
    const double rootA = std::sqrt(A);
    const double a0 = (A + 1) - (A - 1) * c + 2 * rootA * alpha;
    Biquad f;
    f.b0 = A * ((A + 1) + (A - 1) * c + 2 * rootA * alpha) / a0;
    f.b1 = -2 * A * ((A - 1) + (A + 1) * c) / a0;
    f.b2 = A * ((A + 1) + (A - 1) * c - 2 * rootA * alpha) / a0;
    f.a1 = 2 * ((A - 1) - (A + 1) * c) / a0;
    f.a2 = ((A + 1) - (A - 1) * c - 2 * rootA * alpha) / a0;
    return f;
}

// Stage 2: the low-frequency roll-off, a high-pass near 38 Hz.
Biquad highPass(int sampleRate) {
    const double w = 239.61223029133674 / sampleRate;
    const double alpha = std::sin(w) / 1.0006540746507906;
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    Biquad f;
    f.b0 = (1 + c) / 2 / a0;
    f.b1 = -(1 + c) / a0;
    f.b2 = (1 + c) / 2 / a0;
    f.a1 = -2 * c / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
}

// Both channels of a stereo signal through their filters in one register pair: the same
// operations per channel as one filter each, and the squares added left, then right.
using Pair = double __attribute__((vector_size(16)));

// Copies only the coefficients of the Biquad; both channels start from cleared state.
struct PairBiquad {
    double b0, b1, b2, a1, a2;
    Pair z1 = {}, z2 = {};

    explicit PairBiquad(const Biquad& f) : b0(f.b0), b1(f.b1), b2(f.b2), a1(f.a1), a2(f.a2) {}

    Pair process(Pair x) {
        const Pair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Appends one sum per full sub-block; the frames left over at the end are dropped.
void stereoSubBlocks(const qint16* pcm, qint64 frames, qint64 sub, const Biquad& shelf,
                     const Biquad& pass, std::vector<double>* subBlocks) {
    PairBiquad shelves(shelf);
    PairBiquad passes(pass);
    double sum = 0.0;
    qint64 inSub = 0;
    for (qint64 f = 0; f < frames; ++f) {
        const Pair x = {double(pcm[2 * f]), double(pcm[2 * f + 1])};
        const Pair y = passes.process(shelves.process(x / 32768.0));
        const Pair squares = y * y;
        sum += squares[0];
        sum += squares[1];
        if (++inSub == sub) {
            subBlocks->push_back(sum);
            sum = 0.0;
            inSub = 0;
        }
    }
}

// z is a mean square summed over the channels. It must be above 0 for the logarithm, so the gates
// test that first.
double blockLoudness(double z) {
    return 10.0 * std::log10(z) - 0.691;
}

} // namespace

double loudness(const qint16* pcm, qint64 frames, int channels, int sampleRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const qint64 sub = sampleRate / 10; // 100 ms sub-blocks
    if (channels <= 0 || sub <= 0 || frames < 4 * sub || !pcm) {
        return nan;
    }
    std::vector<Biquad> shelves(size_t(channels), highShelf(sampleRate));
    std::vector<Biquad> passes(size_t(channels), highPass(sampleRate));
    std::vector<double> subBlocks;
    subBlocks.reserve(size_t(frames / sub));
    if (channels == 2) {
        stereoSubBlocks(pcm, frames, sub, shelves[0], passes[0], &subBlocks);
    } else {
        double sum = 0.0;
        qint64 inSub = 0;
        for (qint64 f = 0; f < frames; ++f) {
            const qint16* frame = pcm + f * channels;
            for (int c = 0; c < channels; ++c) {
                const double y = passes[c].process(shelves[c].process(frame[c] / 32768.0));
                sum += y * y;
            }
            if (++inSub == sub) {
                // Doubling the energy stands for the second speaker and raises a mono result by
                // about 3 dB.
                subBlocks.push_back(channels == 1 ? 2.0 * sum : sum);
                sum = 0.0;
                inSub = 0;
            }
        }
    }
    // 400 ms blocks advancing by 100 ms.
    std::vector<double> blocks;
    // Each block shares three sub-blocks with the one before, so ten sub-blocks give seven blocks.
    for (size_t i = 3; i < subBlocks.size(); ++i) {
        const double total = subBlocks[i - 3] + subBlocks[i - 2] + subBlocks[i - 1] + subBlocks[i];
        blocks.push_back(total / double(4 * sub));
    }
    double gated = 0.0;
    qint64 count = 0;
    for (double z : blocks) {
        if (z > 0 && blockLoudness(z) > -70.0) {
            gated += z;
            ++count;
        }
    }
    if (count == 0) {
        return nan;
    }
    // The mean is taken over power, not over dB. With half the blocks at -20 and half at -40 it is
    // about -23, the gate lands near -33, the quiet half drops out and the result is -20.
    const double relative = blockLoudness(gated / double(count)) - 10.0;
    gated = 0.0;
    count = 0;
    for (double z : blocks) {
        if (z > 0 && blockLoudness(z) > -70.0 && blockLoudness(z) > relative) {
            gated += z;
            ++count;
        }
    }
    if (count == 0) {
        return nan;
    }
    return blockLoudness(gated / double(count));
}

} // namespace jukebox
