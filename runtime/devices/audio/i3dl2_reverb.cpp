#include "runtime/devices/audio/i3dl2_reverb.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "runtime/devices/audio/effects.h"
#include "runtime/kernel/guest_access.h"

namespace dsound {
namespace {

constexpr double RATE = 24000.0;
constexpr std::array<uint32_t, 14> LINE_LENGTHS = {6000, 6000, 6000, 6000, 680,  612,   640,
                                                   720,  1392, 1684, 2044, 2476, 24000, 24000};
constexpr float FADE_STEP = 1.0f / 128.0f;
constexpr float DENORMAL_GUARD = 1e-20f;

class DelayLine {
public:
    explicit DelayLine(uint32_t length) : samples_(length, 0.0f) {}

    // The value written `delay` writes ago; 0 after reduction names the oldest.
    float Tap(uint32_t delay) const {
        const auto length = static_cast<uint32_t>(samples_.size());
        // Reduction keeps any delay inside the line: with 6000 samples, 6000 reads the oldest
        // value and 6004 reads 4 writes back.
        delay %= length;
        if (delay == 0) {
            delay = length;
        }
        return samples_[(position_ + length - delay) % length];
    }
    float Oldest() const { return samples_[position_]; }
    void Write(float value) {
        samples_[position_] = value;
        position_ = (position_ + 1) % static_cast<uint32_t>(samples_.size());
    }

private:
    std::vector<float> samples_;
    uint32_t position_ = 0;
};

struct ReverbState {
    std::vector<DelayLine> lines;
    ReverbParams active;
    ReverbParams pending;
    bool set = false;
    bool change_pending = false;
    float fade = 1.0f;
    std::array<float, 4> held{};
    uint32_t phase = 0;

    ReverbState() {
        for (uint32_t length : LINE_LENGTHS) {
            lines.emplace_back(length);
        }
    }
};

std::unique_ptr<ReverbState>& State() {
    // The holder is never freed, so the state stays usable during static destruction at exit.
    static auto* state = new std::unique_ptr<ReverbState>(std::make_unique<ReverbState>());
    return *state;
}

uint32_t Down4(uint32_t value) {
    return value & ~3u;
}

// Applied after Down4, so every tap is a multiple of 4 and no shorter than 16.
uint32_t AtLeast16(uint32_t value) {
    return value < 17 ? 16 : value;
}

// Converting to an unsigned count from a value the properties can make anything: limited first.
uint32_t Trunc(double value) {
    // The negated test also sends NaN to 0, which a plain `value <= 0.0` would let through to the
    // cast.
    if (!(value > 0.0)) {
        return 0;
    }
    return static_cast<uint32_t>(std::min(value, 4294967295.0));
}

int64_t TruncSigned(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(value, -1e12, 1e12));
}

float Apply(OnePole& filter, float x) {
    // The guard keeps a decaying state out of the denormal range, where arithmetic can be very
    // slow.
    const float y = filter.pole * filter.state + filter.gain * x + DENORMAL_GUARD;
    filter.state = y;
    return y;
}

// The pole p for which (1 - p) / (1 - p/z) has power gain h at the frequency whose cosine is cw.
// For h 0.25 and cw 0 it is about 0.451. h must be below 1 because of the division; callers pass a
// drop of at least one whole hundredth of a decibel.
double Pole(double h, double cw) {
    return (1.0 - h * cw - std::sqrt(2.0 * h * (1.0 - cw) - h * h * (1.0 - cw * cw))) / (1.0 - h);
}

// The loss for one pass through a delay, in hundredths of a decibel. A decay_hf_ratio below 1
// increases the loss at hf_reference: -300 with ratio 0.5 becomes -600 there, so the filter gets a
// low-frequency gain of 10^(-300/2000), about 0.71, and a pole for the other -300. Ratios of 1 or
// more leave a plain gain.
OnePole Damping(double attenuation, double decay_hf_ratio, double hf_reference) {
    OnePole filter;
    const double high = decay_hf_ratio < 1.0 ? attenuation / decay_hf_ratio : attenuation;
    const int64_t m = TruncSigned(attenuation);
    if (m <= -10000) {
        return filter; // pole 0, gain 0
    }
    const int64_t difference = TruncSigned(high) - m;
    if (difference < 0) {
        const double h = std::pow(10.0, 2.0 * static_cast<double>(difference) / 2000.0);
        const double cw = std::cos(2.0 * std::numbers::pi * hf_reference / RATE);
        const double pole = Pole(h, cw);
        filter.pole = static_cast<float>(pole);
        filter.gain =
            static_cast<float>(std::pow(10.0, static_cast<double>(m) / 2000.0) * (1.0 - pole));
    } else {
        // A loss that truncates to 0 gives -1: full level with the sign turned. The input gain and
        // tail_feed do the same in their unity cases.
        filter.gain =
            m == 0 ? -1.0f : static_cast<float>(std::pow(10.0, static_cast<double>(m) / 2000.0));
    }
    return filter;
}

} // namespace

ReverbParams ComputeReverbParams(const float properties[12]) {
    const double room = properties[0];
    const double room_hf = properties[1];
    // With 0.1 as the first argument, std::max also returns 0.1 for NaN, so the later divisions by
    // decay have a positive divisor.
    const double decay = std::max(0.1, static_cast<double>(properties[3]));
    const double decay_hf = std::max(0.1, static_cast<double>(properties[4]));
    const double reflections = properties[5];
    const double reflections_delay = properties[6];
    const double reverb = properties[7];
    const double reverb_delay = properties[8];
    const double diffusion = properties[9];
    const double density = properties[10];
    const double hf_reference = properties[11];

    const double k = std::clamp(5.0 * (decay - 1.0) * (2.0 - 0.01 * density), 1.0, 60.0);
    // The two branches meet at k 2.5. The lowest k, 1, gives a spread of about 0.118, so the chain
    // and tail delays never shrink to nothing.
    const double spread = k >= 2.5 ? 1.0 : (k - 0.8) * 0.5882353;
    const double c = std::clamp(diffusion * 0.01, 0.0, 1.0);
    const uint32_t rd = Trunc(reflections_delay * RATE) + 1;
    const uint32_t vd = Trunc(reverb_delay * RATE);

    ReverbParams p;
    p.t0 = AtLeast16(Down4(rd));
    constexpr std::array<double, 4> RA = {0.1052, 0.0673, 0.1737, 0.2404};
    constexpr std::array<uint32_t, 4> QO = {0, 58, 134, 232};
    for (size_t i = 0; i < 4; ++i) {
        // The reflection taps start at the reflections delay and fan out in proportion to the
        // reverb delay, while the q taps lie behind both delays together.
        p.r[i] = AtLeast16(Down4(Down4(Trunc(RA[i] * vd) + 1) + rd));
        p.q[i] = AtLeast16(Down4(QO[i] + (rd | 3) + Down4(vd + 1)));
    }
    constexpr std::array<double, 4> CA = {0.040023, 0.288186, 0.603764, 0.851905};
    constexpr std::array<double, 4> CB = {0.021224, 0.37542, 0.623583, 0.759229};
    uint32_t previous = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t a = Down4(Trunc(CA[i] * spread * RATE) + 1);
        const uint32_t b = Down4(Trunc(CB[i] * spread * RATE) + 1);
        // CA and CB are positions along the whole chain, but each line is fed from the b tap of
        // the one before, so that tap's position is subtracted. The tables put every position
        // beyond the preceding b, which keeps the unsigned differences below from wrapping.
        const int64_t reach = static_cast<int64_t>(std::max(a, b)) - previous;
        uint32_t tap_a;
        uint32_t tap_b;
        if (reach >= 6000) {
            // Shrinks both taps to fit a 6000-sample line. At full spread the second line wants
            // 6408 and 8500, so the scale is 5999/8500 and tap_a becomes 4520.
            const double scale = 5999.0 / static_cast<double>(reach);
            tap_a = Down4(Trunc((static_cast<double>(a) - previous) * scale) + 1);
            tap_b = Down4(Down4(Trunc((static_cast<double>(b) - previous) * scale) + 1) + 3);
        } else {
            tap_a = Down4(a - previous);
            tap_b = Down4(b - previous + 3);
        }
        p.cascade[2 * i] = AtLeast16(tap_a);
        p.cascade[2 * i + 1] = AtLeast16(tap_b);
        previous = b;
    }
    constexpr std::array<uint32_t, 4> DL = {680, 612, 640, 720};
    constexpr std::array<double, 4> DU = {0.2469, 0.2209, 0.2311, 0.2608};
    constexpr std::array<double, 4> DW = {0.003651, 0.003515, 0.003673, 0.003946};
    for (size_t i = 0; i < 4; ++i) {
        // A reverb delay of 0 puts the first comb tap at 88. At 0.1 the sum reaches 680, is
        // limited to 679, and the added 3 rounds it back to 680, the full line.
        const uint32_t comb = Down4(Trunc((reverb_delay * DU[i] + DW[i]) * RATE) + 1);
        p.d[i] = AtLeast16(Down4(std::min(DL[i] - 1, comb) + 3));
    }
    const uint32_t spread_samples = Trunc(spread * RATE);
    p.e = AtLeast16(Down4(std::min(Down4(spread_samples + 1), 23999u) + 3));
    constexpr std::array<double, 4> RG = {0.57, 0.52, 0.54, 0.60};
    for (size_t i = 0; i < 4; ++i) {
        // Levels are hundredths of a decibel, so reflections and room add before the power: a
        // total of -1000 gives about 0.316.
        p.g[i] = static_cast<float>(std::pow(10.0, (reflections + room) / 2000.0) * RG[i]);
    }
    p.reverb_gain = static_cast<float>(std::pow(10.0, (reverb + room) / 2000.0));
    const auto cf = static_cast<float>(c);
    p.c = {cf, -cf, -cf, cf, cf, cf, -cf, -cf};
    // Diffusion moves the chain's output from the tail loops to the network.
    p.tail_feed = c > 0.0 ? static_cast<float>(1.0 - c) : -1.0f;
    p.diffuse_feed = static_cast<float>(0.2 * c);

    const int64_t room_hf_whole = TruncSigned(room_hf);
    if (room_hf_whole < 0) {
        const double h = std::pow(10.0, 2.0 * static_cast<double>(room_hf_whole) / 2000.0);
        // This filter uses 48000, not RATE, because the stage runs it on every input sample; the
        // damping filters run on every second one.
        const double cw = std::cos(2.0 * std::numbers::pi * hf_reference / 48000.0);
        const double pole = Pole(h, cw);
        p.input = {static_cast<float>(pole), static_cast<float>(1.0 - pole), 0.0f};
    } else {
        p.input = {0.0f, -1.0f, 0.0f};
    }
    constexpr std::array<double, 4> NL = {1392, 1684, 2044, 2476};
    for (size_t i = 0; i < 4; ++i) {
        // Sound falls 60 dB in `decay` seconds, so a line's loss is its length in seconds over
        // decay, times -6000.
        p.network_filter[i] = Damping(NL[i] / RATE / decay * -6000.0, decay_hf, hf_reference);
    }
    const double cascade_attenuation =
        static_cast<double>(spread_samples / 4) / RATE / decay * -6000.0;
    for (OnePole& filter : p.cascade_filter) {
        filter = Damping(cascade_attenuation, decay_hf, hf_reference);
    }
    const double tail_attenuation = static_cast<double>(spread_samples) / RATE / decay * -6000.0;
    for (OnePole& filter : p.tail_filter) {
        filter = Damping(tail_attenuation, decay_hf, hf_reference);
    }
    return p;
}

void ResetReverb() {
    State() = std::make_unique<ReverbState>();
}

// The pointer leads into the shared state and dangles after ResetReverb.
const ReverbParams* ActiveReverbParams() {
    return State()->set ? &State()->active : nullptr;
}

void SetI3DL2Reverb(const float properties[12]) {
    ReverbState& s = *State();
    const ReverbParams block = ComputeReverbParams(properties);
    if (!s.set) {
        s.active = block;
        s.change_pending = false;
    } else {
        // A further call before the swap overwrites the pending block, so the latest properties
        // win.
        s.pending = block;
        s.change_pending = true;
    }
    s.set = true;
}

void RunReverbStage(uint32_t state, DspMemory& memory, uint32_t count) {
    ReverbState& s = *State();
    if (!s.set) {
        return;
    }
    const DspBlock& input = memory.At(guest::ReadOr<uint32_t>(state + 20));
    std::array<DspBlock*, 4> outputs{};
    for (uint32_t n = 0; n < 4; ++n) {
        outputs[n] = &memory.At(guest::ReadOr<uint32_t>(state + 28 + 4 * n));
    }
    std::vector<DelayLine>& line = s.lines;
    for (uint32_t j = 0; j < count; ++j) {
        ReverbParams& p = s.active;
        const float x = input[j];
        const float filtered =
            p.input.pole * p.input.state + x * 0.5f * p.input.gain + DENORMAL_GUARD;
        p.input.state = filtered;
        // The phase persists between calls, so every second sample is computed even across blocks
        // of odd length.
        const bool compute = (s.phase & 1) == 0;
        ++s.phase;
        if (compute) {
            // The output fades to 0 in at most 128 computed steps, about 5.3 ms, and the block is
            // swapped at silence, so moving taps cannot click. The new block brings cleared filter
            // states, but the delay lines keep their contents.
            if (s.change_pending) {
                s.fade -= FADE_STEP;
                if (s.fade <= 0.0f) {
                    s.active = s.pending;
                    s.change_pending = false;
                    s.fade = 0.0f;
                }
            } else {
                s.fade = std::min(1.0f, s.fade + FADE_STEP);
            }
            const ReverbParams& a = s.active;
            // All taps are read before any line is written; a write in between would shift later
            // taps by one sample and overwrite the value Oldest returns.
            const float m = line[0].Tap(a.t0);
            float r[4], q[4], d[4], f[4];
            for (size_t i = 0; i < 4; ++i) {
                r[i] = line[0].Tap(a.r[i]);
                q[i] = line[0].Tap(a.q[i]);
                d[i] = line[4 + i].Tap(a.d[i]);
                f[i] = line[8 + i].Oldest();
            }
            const float e1 = line[12].Tap(a.e);
            const float e2 = line[13].Tap(a.e);
            float cascade[8];
            for (size_t i = 0; i < 8; ++i) {
                cascade[i] = line[i / 2].Tap(a.cascade[i]);
            }
            // Each comb value goes back into its own line, so the 0.4 factor sets how fast the
            // loop dies away.
            const float comb[4] = {m + r[0] - 0.4f * d[0], m + r[1] + 0.4f * d[1],
                                   m + r[2] - 0.4f * d[2], m + r[3] - 0.4f * d[3]};
            const float network[4] = {
                f[0] + a.c[0] * q[0] + a.c[1] * q[1], f[1] + a.c[2] * q[2] + a.c[3] * q[3],
                f[2] + a.c[4] * q[0] + a.c[5] * q[1], f[3] + a.c[6] * q[2] + a.c[7] * q[3]};
            // L0a L0b L1a L1b L2a L2b L3a L3b
            const float s1 = cascade[1] + cascade[2] + cascade[4] + cascade[7];
            const float s2 = cascade[0] + cascade[3] + cascade[5] + cascade[6];
            const float sum = s1 + s2;
            // Adding minus half the sum to each value is a Householder reflection, which preserves
            // energy: {1, 0, 0, 0} becomes {0.5, -0.5, -0.5, -0.5}. Loss in the loop is thus left
            // to the network filters.
            const float householder = -0.5f * (network[0] + network[1] + network[2] + network[3]);
            // e1 and e2 are the tails' own earlier output, so each tail recirculates through its
            // filter.
            const float t1 = a.tail_feed * s1 + e1;
            const float t2 = a.tail_feed * s2 + e2;

            ReverbParams& w = s.active;
            for (size_t i = 0; i < 4; ++i) {
                line[4 + i].Write(comb[i]);
                line[8 + i].Write(
                    Apply(w.network_filter[i], w.diffuse_feed * sum + householder + network[i]));
            }
            // Each chain line takes the b tap of its predecessor, matching the subtraction in
            // ComputeReverbParams.
            line[0].Write(filtered);
            line[1].Write(Apply(w.cascade_filter[0], cascade[1]));
            line[2].Write(Apply(w.cascade_filter[1], cascade[3]));
            line[3].Write(Apply(w.cascade_filter[2], cascade[5]));
            line[12].Write(Apply(w.tail_filter[0], t1));
            line[13].Write(Apply(w.tail_filter[1], t2));

            const float g = a.reverb_gain;
            s.held = {s.fade * (0.5f * g * t1 + a.g[0] * comb[0] + g * network[0]),
                      s.fade * (0.5f * g * t1 + a.g[1] * comb[1] + g * network[1]),
                      s.fade * (0.5f * g * t2 + a.g[2] * comb[2] + g * network[2]),
                      s.fade * (0.5f * g * t2 + a.g[3] * comb[3] + g * network[3])};
        }
        // The held values are added on both samples of a pair, which brings the 24 kHz result back
        // to the block's rate.
        for (uint32_t n = 0; n < 4; ++n) {
            (*outputs[n])[j] = std::clamp((*outputs[n])[j] + s.held[n], -1.0f, 1.0f);
        }
    }
}

} // namespace dsound
