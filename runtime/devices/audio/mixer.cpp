// One voice into 32 mixbins at 48 kHz: routing, volume, headroom, 3D distance and direction, gain
// ramps from call to call, pitch with linear interpolation, loops, the end of data and stream
// packets.

#include "runtime/devices/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/devices/audio/effects.h"
#include "runtime/devices/audio/engine.h"
#include "runtime/devices/audio/listener.h"
#include "runtime/devices/audio/packets.h"
#include "runtime/devices/audio/voice.h"
#include "runtime/kernel/guest_access.h"

namespace dsound {

namespace {

constexpr double OUTPUT_RATE = 48000.0;

// Interaural delay in 48 kHz samples for azimuths 0, 3, 6, ... 180 degrees.
constexpr int8_t INTERAURAL_DELAY[61] = {
    0,  2,  3,  4,  4,  5,  6,  9,  10, 11, 12, 12, 13, 14, 17, 18, 19, 20, 21, 21, 22,
    23, 24, 25, 26, 28, 29, 29, 31, 30, 30, 31, 30, 28, 27, 28, 27, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 16, 15, 14, 13, 13, 12, 11, 8,  7,  6,  6,  3,  2,  2,  0};

// One route from a source row to a mixbin; the gain moves by `step` on every output frame.
struct GainRamp {
    uint32_t row;
    uint32_t mixbin;
    float gain;
    float step;
};

// Where a voice sits for the listener: g is the distance gain, c the extra factor on mixbin 2, v
// the gain on mixbins 6 and 7, azimuth in degrees. The defaults leave a voice that is not spatial
// unchanged.
struct Placement {
    bool spatial = false;
    float g = 1, c = 1, v = 1;
    float azimuth = 0;
};

// Linear stand-in for the arctangent, in degrees: 0 when both are 0, 45 on the diagonal.
float ApproxAngle(float y, float x, float sign_source) {
    if (x > y) {
        return 45.0f * y / x;
    }
    // Reached with y at least x. When y is 0 both are 0 and so is sign_source, the signed form of
    // y; the test avoids 0/0. For y 2 and x 1 the result is 67.5.
    return sign_source == 0 ? 0.0f : 90.0f - 45.0f * x / y;
}

Placement Place(const Voice& voice) {
    Placement place;
    if (!voice.is3D || voice.mode3D == 2) {
        return place;
    }
    place.spatial = true;
    const Listener& listener = TheListener();
    float p[3] = {voice.position3D[0], voice.position3D[1], voice.position3D[2]};
    // Mode 1 positions are already relative to the listener, so neither its position nor, below,
    // its orientation is applied.
    if (voice.mode3D != 1) {
        for (int k = 0; k < 3; ++k) {
            p[k] -= listener.position[k];
        }
    }
    const float d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    float g = 1.0f;
    // Up to minDistance the gain stays 1. Without a curve it then falls as minDistance over
    // distance, levelling off at maxDistance: with a minimum of 1, distance 4 gives 0.25.
    if (d > voice.minDistance) {
        const float clamped = std::min(d, voice.maxDistance);
        if (voice.rolloffCurve.empty()) {
            g = voice.minDistance / clamped;
        } else if (voice.minDistance < voice.maxDistance) {
            // The curve's k entries split the range from minDistance to maxDistance into k equal
            // parts, with an implied 1.0 at the start. For the curve {0.5, 0}, range 1 to 5 and
            // distance 4, x is 1.5, so the gain lies halfway between 0.5 and 0, at 0.25. Limiting
            // i to the last entry makes maxDistance land on the curve's end.
            const auto k = static_cast<uint32_t>(voice.rolloffCurve.size());
            const float t = (clamped - voice.minDistance) / (voice.maxDistance - voice.minDistance);
            const float x = t * static_cast<float>(k);
            const float floor_x = std::floor(x);
            uint32_t i = k - 1;
            if (floor_x < static_cast<float>(k - 1)) {
                i = floor_x > 0 ? static_cast<uint32_t>(floor_x) : 0;
            }
            const float lo = i == 0 ? 1.0f : voice.rolloffCurve[i - 1];
            const float hi = voice.rolloffCurve[i];
            g = lo + (hi - lo) * (x - static_cast<float>(i));
        }
    }
    const float* F = listener.front;
    const float* T = listener.top;
    float a, f, u;
    if (voice.mode3D == 1) {
        a = p[0];
        f = p[2];
        u = p[1];
    } else {
        // R is top cross front; for the default listener it is (1, 0, 0). The projections take
        // front and top as perpendicular unit vectors, and nothing here normalises them.
        const float R[3] = {T[1] * F[2] - T[2] * F[1], T[2] * F[0] - T[0] * F[2],
                            T[0] * F[1] - T[1] * F[0]};
        a = p[0] * R[0] + p[1] * R[1] + p[2] * R[2];
        f = p[0] * F[0] + p[1] * F[1] + p[2] * F[2];
        u = p[0] * T[0] + p[1] * T[1] + p[2] * T[2];
    }
    float A = ApproxAngle(std::fabs(a), std::fabs(f), a);
    // The angle was formed from absolute values, so a source behind is mirrored: a 1 and f -2 give
    // 22.5, then 157.5.
    if (f < 0) {
        A = 180.0f - A;
    }
    const float az = a < 0 ? -A : A;
    const float el = ApproxAngle(std::fabs(u), std::fabs(std::hypot(a, f)), u);
    place.g = g;
    place.c = 1.0f;
    place.v = g;
    place.azimuth = az;
    // A fifth mixbin entry of 2 asks for a share in that mixbin. Straight ahead k is 1, which
    // gives c 0.7071 and halves v; towards 45 degrees k nears 0, so c fades out and v returns to
    // g, matching the values used outside the cone. c leaves out g, which BuildGains multiplies
    // in, whereas v already contains it.
    if (voice.mixbinCount >= 5 && voice.mixbins[4] == 2) {
        place.c = 0.0f;
        const float abs_az = std::fabs(az);
        if (abs_az < 45.0f && el < 45.0f) {
            const auto ia = static_cast<int32_t>(abs_az);
            const auto ie = static_cast<int32_t>(el);
            const float k = std::cos(2.0f * ia * 0.017453292f) * std::cos(2.0f * ie * 0.017453292f);
            place.c = 0.7071f * k;
            place.v = (1.0f - 0.5f * k * k) * g;
        }
    }
    return place;
}

// Fills M with one target gain per source row and mixbin. Rows from 0 are channels; rows 8 and 9
// are the delayed copies Mix makes of a mono 3D voice. The order matters: routing, then spatial
// factors, then folding, which must see the final gains of mixbins 6 to 9.
void BuildGains(const Voice& voice, const Placement& place, float M[GAIN_ROWS][MIXBINS]) {
    for (uint32_t r = 0; r < GAIN_ROWS; ++r) {
        std::fill(M[r], M[r] + MIXBINS, 0.0f);
    }
    const uint32_t channels = std::min<uint32_t>(voice.channels, MIX_CHANNELS);
    // Channels are routed in pairs, rounded up: 1 or 2 channels make one pair, 3 make two. At
    // least one channel is assumed.
    const uint32_t pairs = (channels - 1) / 2 + 1;
    uint8_t list[MIX_CHANNELS];
    uint32_t n;
    if (voice.mixbinCount > 0) {
        n = std::min<uint32_t>(voice.mixbinCount, MIX_CHANNELS);
        std::copy(voice.mixbins, voice.mixbins + n, list);
    } else {
        n = std::min<uint32_t>(2 * pairs, 6);
        for (uint32_t j = 0; j < n; ++j) {
            list[j] = static_cast<uint8_t>(j);
        }
    }
    const bool effects = HasEffects();
    const uint8_t* headroom = MixbinHeadroom();
    // The mixbin list is shared out evenly and a remainder is not routed: five entries for two
    // pairs give two each and leave the fifth unused. With fewer entries than pairs, each pair
    // takes one until the list runs out.
    const uint32_t per_pair = pairs - 1 < n ? n / pairs : 1;
    for (uint32_t p = 0; p < pairs; ++p) {
        const uint32_t last = std::min((p + 1) * per_pair, n);
        for (uint32_t j = p * per_pair; j < last; ++j) {
            // The mask keeps a listed value inside the table and relies on MIXBINS being a power
            // of two.
            const uint32_t b = list[j] & (MIXBINS - 1);
            float gain = VolumeToGain(voice.mixbinVolumes[b]);
            gain *= voice.volumeGain * voice.headroomGain;
            if (effects) {
                // Each headroom step halves the gain.
                gain *= std::ldexp(1.0f, -static_cast<int>(headroom[b]));
            }
            // An odd last channel has width 1, so all its mixbins draw on that one row; this is
            // how mono reaches both sides. Gains are added, so a mixbin listed twice counts twice.
            const uint32_t width = std::min<uint32_t>(voice.channels - 2 * p, 2);
            M[2 * p + j % width][b] += gain;
        }
    }
    if (place.spatial) {
        float column[MIXBINS];
        std::fill(column, column + MIXBINS, place.g);
        column[2] = place.c * place.g;
        column[6] = column[7] = place.v;
        column[8] = column[9] = 0.0f;
        for (uint32_t r = 0; r < GAIN_ROWS; ++r) {
            for (uint32_t b = 0; b < MIXBINS; ++b) {
                M[r][b] *= column[b];
            }
        }
        // A mono voice's shares in mixbins 6 and 7 move from the direct row 0 to rows 8 and 9, so
        // they are played from the delayed copies.
        if (voice.channels == 1) {
            std::swap(M[0][6], M[8][6]);
            std::swap(M[0][8], M[8][8]);
            std::swap(M[0][7], M[9][7]);
            std::swap(M[0][9], M[9][9]);
        }
    }
    // Without effects, mixbins 6 to 9 are folded into 0, 1, 4 and 5 and the higher ones dropped. A
    // voice listed only in mixbin 3 or in 10 and above would lose its place that way, so its
    // largest gain goes to 0 and 1 instead: a lone mixbin 12 at 0.5 becomes 0.5 in each.
    if (!effects) {
        bool fold = voice.mixbinCount == 0;
        for (uint32_t j = 0; j < voice.mixbinCount && j < MIX_CHANNELS; ++j) {
            if (voice.mixbins[j] < 10 && voice.mixbins[j] != 3) {
                fold = true;
            }
        }
        for (uint32_t r = 0; r < GAIN_ROWS; ++r) {
            if (fold) {
                M[r][0] += M[r][6];
                M[r][1] += M[r][7];
                M[r][4] += M[r][8];
                M[r][5] += M[r][9];
                std::fill(M[r] + 6, M[r] + MIXBINS, 0.0f);
            } else {
                const float m = *std::max_element(M[r], M[r] + MIXBINS);
                std::fill(M[r], M[r] + MIXBINS, 0.0f);
                M[r][0] = M[r][1] = m;
            }
        }
    }
    // A NaN or infinity left here would enter lastGains and spoil the next call's ramps as well.
    for (uint32_t r = 0; r < GAIN_ROWS; ++r) {
        for (uint32_t b = 0; b < MIXBINS; ++b) {
            if (!std::isfinite(M[r][b])) {
                M[r][b] = 0.0f;
            }
        }
    }
}

float DelayTarget(const Placement& place) {
    if (!place.spatial) {
        return 0.0f;
    }
    const float abs_az = std::fabs(place.azimuth);
    // Written as a negation so that a NaN azimuth also gives no delay.
    if (!(abs_az <= 180.0f)) {
        return 0.0f;
    }
    // Rounds to the nearest 3 degrees: 90 gives index 30 and a delay of 30 samples. The sign tells
    // Mix which copy to delay.
    const auto index = static_cast<uint32_t>((abs_az + 1.5f) / 3.0f);
    const float delay = INTERAURAL_DELAY[std::min<uint32_t>(index, 60)];
    return place.azimuth < 0 ? -delay : delay;
}

int64_t WholeFrames(double position) {
    if (!(position > 0)) {
        return 0;
    }
    // Half the integer range keeps the cast defined and leaves room for the `j + 1` in Mix.
    if (position >= static_cast<double>(std::numeric_limits<int64_t>::max() / 2)) {
        return std::numeric_limits<int64_t>::max() / 2;
    }
    return static_cast<int64_t>(position);
}

} // namespace

// Signals each mark passed since the last call, from just after notifyCursor up to and including
// `frame`. After a wrap it covers the rest of the loop and its beginning: in a loop of 0 to 100
// with the cursor at 95 and frame 3, marks 96 to 99 and 0 to 3 fire.
void Voice::Notify(int64_t frame, bool wrapped, int64_t start_frame, int64_t end_frame) {
    // At low pitch several output frames share one source frame; this keeps its marks from firing
    // again.
    if (!wrapped && notifyCursor == frame) {
        return;
    }
    for (const Notification& entry : notifications) {
        if (entry.offset == NOTIFY_AT_STOP || entry.offset < playStart) {
            continue;
        }
        // Offsets count from the start of the buffer, frames from playStart.
        const int64_t o = Frames(entry.offset - playStart);
        const bool fire =
            wrapped ? (notifyCursor < o && o < end_frame) || (start_frame <= o && o <= frame)
                    : notifyCursor < o && o <= frame;
        if (fire) {
            SignalGuestEvent(entry.event);
        }
    }
    notifyCursor = frame;
}

// Adds n frames of this voice to `out` and advances its position. Gains and delay move in a
// straight line from the last call's values to new targets, so changes between calls make no step.
// Buffers and streams differ only in how they choose the current and next source frame;
// interpolation, delay and routing are shared.
void Voice::Mix(float* out, uint32_t n) {
    if (n == 0) {
        return;
    }
    const Placement place = Place(*this);
    float M[GAIN_ROWS][MIXBINS];
    BuildGains(*this, place, M);
    const float D = DelayTarget(place);
    // On the first call the targets become the starting values, so the voice begins at its level
    // instead of ramping from old ones.
    if (!lastGainsValid) {
        std::copy(&M[0][0], &M[0][0] + GAIN_ROWS * MIXBINS, &lastGains[0][0]);
        lastDelay = D;
    }
    lastGainsValid = 1;

    GainRamp ramps[GAIN_ROWS * MIXBINS];
    uint32_t ramp_count = 0;
    bool needed[GAIN_ROWS] = {};
    const float inverse_n = 1.0f / static_cast<float>(n);
    for (uint32_t r = 0; r < GAIN_ROWS; ++r) {
        for (uint32_t b = 0; b < MIXBINS; ++b) {
            // A route whose target is 0 is kept while its last gain is not, so it fades out
            // instead of stopping short.
            if (lastGains[r][b] != 0.0f || M[r][b] != 0.0f) {
                ramps[ramp_count++] = {r, b, lastGains[r][b],
                                       (M[r][b] - lastGains[r][b]) * inverse_n};
                needed[r] = true;
            }
        }
    }
    const bool mono_3d = place.spatial && channels == 1;
    if (mono_3d) {
        // The delayed copies are made from channel 0, which must be fetched even if row 0 has no
        // gain of its own.
        needed[0] = true;
    }
    const uint32_t fetched = std::min<uint32_t>(channels, MIX_CHANNELS);
    const float delay_step = (D - lastDelay) * inverse_n;
    // Source frames per output frame; a frequency of 0 falls back to the sample rate. 24000 gives
    // 0.5.
    const double pitch = (frequency != 0 ? frequency : sampleRate) / OUTPUT_RATE;
    decodeTags[1 - (decodeSlot & 1)] = -1;

    Span buffer_span = isStream ? Span{} : ReadableSpan(dataAddress, bufferBytes);
    Span front_span, second_span;
    const Packet* spans_for = nullptr;

    float in[GAIN_ROWS] = {};
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t current_base, next_base;
        int64_t current_frame, next_frame;
        const Span* current_span;
        const Span* next_span;
        if (!isStream) {
            int64_t start_frame = 0;
            int64_t end_frame = Frames(playLength);
            if (looping) {
                start_frame = Frames(loopStart);
                // The sum is formed in 64 bits and limited, since a wrapped loop end could fall
                // before its start.
                end_frame = Frames(static_cast<uint32_t>(
                    std::min<uint64_t>(uint64_t{loopStart} + loopLength, UINT32_MAX)));
            }
            int64_t j = WholeFrames(position);
            if (j < end_frame) {
                if (!notifications.empty()) {
                    Notify(j, false, start_frame, end_frame);
                } else {
                    notifyCursor = j;
                }
            } else if (looping && end_frame > start_frame) {
                // fmod keeps the fraction and copes with steps longer than the loop: in a loop of
                // 20 to 100, position 105.5 becomes 25.5.
                position = std::fmod(position - static_cast<double>(start_frame),
                                     static_cast<double>(end_frame - start_frame)) +
                           static_cast<double>(start_frame);
                j = WholeFrames(position);
                if (!notifications.empty()) {
                    Notify(j, true, start_frame, end_frame);
                } else {
                    notifyCursor = j;
                }
            } else {
                // The end of a buffer that does not loop, or whose loop is empty. Marks up to the
                // last frame fire first, then the voice is reset, and only then are the stop
                // events signalled.
                if (!notifications.empty()) {
                    Notify(end_frame > 0 ? end_frame - 1 : 0, false, start_frame, end_frame);
                }
                playing = 0;
                position = 0;
                notifyCursor = 0;
                for (const Notification& entry : notifications) {
                    if (entry.offset == NOTIFY_AT_STOP) {
                        SignalGuestEvent(entry.event);
                    }
                }
                break;
            }
            // With no data the loop ends before the position advances, so the voice stays where it
            // is and adds nothing.
            if (dataAddress == 0) {
                break;
            }
            current_base = next_base = dataAddress + playStart;
            current_frame = j;
            if (j + 1 < end_frame) {
                next_frame = j + 1;
            } else {
                // Interpolation at the last frame looks ahead to the loop start, or repeats the
                // frame when nothing follows.
                next_frame = looping ? start_frame : j;
            }
            current_span = next_span = &buffer_span;
        } else {
            // Completes every packet the position has passed; one too small to hold a frame goes
            // at once. Subtracting its frames carries the remainder over: 100.25 in a 100-frame
            // packet becomes 0.25 in the next.
            while (!packets.empty()) {
                const int64_t frames = Frames(packets.front().size);
                if (frames > WholeFrames(position)) {
                    break;
                }
                Packet done = packets.front();
                packets.pop_front();
                done.consumed = done.size;
                CompletePacket(*this, done, 0);
                position -= static_cast<double>(frames);
                spans_for = nullptr;
            }
            if (packets.empty()) {
                position = 0;
                // An empty queue is the awaited end when finishPending is set, and the stream then
                // goes inactive. Otherwise an active stream has run dry, and the frames left in
                // this call are counted: stopping at 100 of 256 adds 156.
                if (finishPending) {
                    heldForSync = 0;
                    if (streamActive) {
                        paused = 0;
                        streamActive = 0;
                        finishPending = 0;
                    }
                }
                if (streamActive && !finishPending) {
                    dryFrames += n - i;
                }
                break;
            }
            const Packet& front = packets.front();
            // Spans are looked up again only when the front packet changes, not for every frame.
            if (spans_for != &front) {
                front_span = ReadableSpan(front.buffer, front.size);
                second_span =
                    packets.size() > 1 ? ReadableSpan(packets[1].buffer, packets[1].size) : Span{};
                spans_for = &front;
            }
            const int64_t frames = Frames(front.size);
            const int64_t j = WholeFrames(position);
            current_base = front.buffer;
            current_frame = j;
            current_span = &front_span;
            if (j + 1 < frames) {
                next_base = front.buffer;
                next_frame = j + 1;
                next_span = &front_span;
            } else if (packets.size() > 1) {
                // Looking ahead into the next packet joins the two without a jump.
                next_base = packets[1].buffer;
                next_frame = 0;
                next_span = &second_span;
            } else {
                next_base = front.buffer;
                next_frame = j;
                next_span = &front_span;
            }
        }
        const float frac = static_cast<float>(position - std::floor(position));
        for (uint32_t ch = 0; ch < fetched; ++ch) {
            if (!needed[ch]) {
                continue;
            }
            const float s0 =
                Sample(current_base, static_cast<uint32_t>(current_frame), ch, *current_span);
            const float s1 = Sample(next_base, static_cast<uint32_t>(next_frame), ch, *next_span);
            in[ch] = s0 + (s1 - s0) * frac;
        }
        if (mono_3d) {
            lastDelay += delay_step;
            // The newest sample is stored before reading, so a delay of 0 returns it unchanged.
            const uint32_t w = delayWrite % DELAY_HISTORY;
            delayHistory[w] = in[0];
            // Reads between two stored samples: a delay of 2.25 takes 0.75 of the sample 2 back
            // and 0.25 of the one 3 back. DELAY_HISTORY is added before subtracting so the
            // unsigned index does not wrap.
            auto delayed = [&](float delay) {
                const float whole = std::floor(delay);
                const float t = delay - whole;
                const uint32_t q = static_cast<uint32_t>(std::min(whole, 63.0f));
                const float h0 = delayHistory[(w + DELAY_HISTORY - q) % DELAY_HISTORY];
                const float h1 = delayHistory[(w + 2 * DELAY_HISTORY - q - 1) % DELAY_HISTORY];
                return h0 + (h1 - h0) * t;
            };
            // One copy at most is late: a positive delay holds back row 8, a negative one row 9.
            in[8] = delayed(std::max(lastDelay, 0.0f));
            in[9] = delayed(std::max(-lastDelay, 0.0f));
            delayWrite += 1;
        }
        float* frame = out + size_t{MIXBINS} * i;
        for (uint32_t k = 0; k < ramp_count; ++k) {
            GainRamp& ramp = ramps[k];
            // Stepping before use makes the last of n frames reach the target: from 0 to 1 in four
            // frames the gains are 0.25, 0.5, 0.75 and 1.
            ramp.gain += ramp.step;
            frame[ramp.mixbin] += ramp.gain * in[ramp.row];
        }
        position += pitch;
    }
    // Stores the exact targets, so rounding in the ramps does not build up; this also applies when
    // the loop ended early.
    std::copy(&M[0][0], &M[0][0] + GAIN_ROWS * MIXBINS, &lastGains[0][0]);
    lastDelay = D;
}

// Adds every mixable voice to what `block` already holds. `take` can turn voices away and is asked
// only about mixable ones; an empty `take` accepts them all.
void MixVoices(float* block, uint32_t n,
               const std::function<bool(uint32_t address, Voice& voice)>& take) {
    for (auto& [address, voice] : Voices()) {
        if (IsMixable(voice) && (!take || take(address, voice))) {
            voice.Mix(block, n);
        }
    }
}

} // namespace dsound
