/*
 * Passes each controller read through a fixed chain of steps that rewrite the pad state in place.
 * FilterPad sets up g_kept on the first read, holds input back during the start-up delay, then
 * applies the script, the link's block or the hand-pick routing, the LT capture, the autopilot and
 * the timed presses. Later steps see and may override what earlier ones left, so their order
 * matters. The edition's g_data has to be in place before the first read, because setUp already
 * uses it.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/link/link.h"
#include "runtime/shell/env.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "runtime/training/autopilot_steps.h"
#include "runtime/training/edition_info.h"
#include "runtime/training/pads/pads.h"

namespace pads {

namespace {

// Indexes into the state's analog array; they match bits 0x02 and 0x40 of the button table.
constexpr uint32_t ANALOG_B = 1;
constexpr uint32_t ANALOG_LT = 6;
constexpr uint8_t LT_HELD_FROM = 33;
constexpr uint32_t LOGGED_FIRST_READS = 5;
constexpr uint32_t LOGGED_EVERY_NTH_READ = 600;

FilterData g_data;

// Set up by the first call, for the process; the script cannot change afterwards.
struct Kept {
    uint64_t t0_ns = 0;
    // Ports below this number are marked connected on each read: 2 covers ports 0 and 1.
    int forced_pads = 0;
    std::vector<ScriptPress> script;
    bool timed_from_autopilot = false;
    bool read_log = false;
    std::atomic<bool> started{false};
    std::atomic<uint64_t> t1_ns{0};
    std::atomic<uint32_t> reads{0};
    std::mutex port0_lock; // the copy of port 0 that a hand-picking side receives
    input::PadState port0;
    std::atomic<bool> lt_held[input::PORT_COUNT] = {};
};

Kept g_kept;
std::once_flag g_once;

double secondsSince(uint64_t ns) {
    return static_cast<double>(host::clock::SteadyNs() - ns) / 1e9;
}

std::string variableName(const char* name) {
    return std::string(editionInfo().tag) + "_" + name;
}

void setUp() {
    g_kept.t0_ns = host::clock::SteadyNs();
    const char* pads = envValue("PADS");
    g_kept.forced_pads = pads ? std::atoi(pads) : 0;
    // A versus or linked game needs at least two pads: 0 or 1 becomes 2, while 3 or more is kept.
    if ((launcherValue("VERSUS") || launcher_link::IsActive()) && g_kept.forced_pads < 3) {
        g_kept.forced_pads = 2;
    }
    if (const char* script = envValue("INPUT")) {
        g_kept.script = ParseScript(script, variableName("INPUT").c_str());
    }
    g_kept.read_log = envValue("PAD_LOG") != nullptr;
    // Decided once, at the first read: if the autopilot is idle then, the script runs on the time
    // since that read.
    g_kept.timed_from_autopilot = !g_kept.script.empty() && autopilot::IsBusy();
    const char* timed = !g_kept.timed_from_autopilot ? ""
                        : g_data.fought              ? " (timed from the first fight setup)"
                                                     : " (timed from when the autopilot is done)";
    logMessage(1, "pads: %zu scripted presses%s, %d forced pads", g_kept.script.size(), timed,
               g_kept.forced_pads);
}

// Releases all the controls but keeps the connected flag, so the game does not take a silenced pad
// for an unplugged one.
void blank(input::PadState& state) {
    const uint8_t connected = state.connected;
    state = {};
    state.connected = connected;
}

void logRead(uint32_t number, uint32_t port, const input::PadState& state) {
    // The number counts reads of all ports together. Reads 0 to 4, then 600, 1200 and so on are
    // logged, and so is any read with a digital button down on port 0.
    const bool wanted = number < LOGGED_FIRST_READS || number % LOGGED_EVERY_NTH_READ == 0 ||
                        (port == 0 && state.buttons != 0);
    if (!wanted) {
        return;
    }
    char input[160];
    if (g_data.describe_input) {
        g_data.describe_input(input, sizeof input);
    } else {
        const uint32_t record = g_data.input_records + g_data.input_record_bytes * port;
        std::snprintf(input, sizeof input, "game flags %X cur %08X edge %08X",
                      guest::ReadOr<uint32_t>(record + g_data.record_flags),
                      guest::ReadOr<uint32_t>(record + g_data.record_now),
                      guest::ReadOr<uint32_t>(record + g_data.record_pressed));
    }
    logMessage(1, "pads: read %u, port %d, t %.1f, raw buttons %04X | %s | XPP %X %X %X", number,
               static_cast<int>(port), secondsSince(g_kept.t0_ns), state.buttons, input,
               guest::ReadOr<uint32_t>(g_data.log_words[0]),
               guest::ReadOr<uint32_t>(g_data.log_words[1]),
               guest::ReadOr<uint32_t>(g_data.log_words[2]));
}

// The script's time in seconds, or a negative value while no press may apply yet.
double scriptTime(int32_t hand_pick_side) {
    // This clock also runs during the pad delay, when the script is not applied: with the 1.5 s
    // default, a press from 0.5 to 1 s is never seen.
    if (!g_kept.timed_from_autopilot) {
        return secondsSince(g_kept.t0_ns);
    }
    if (!g_kept.started.load()) {
        const bool fought = g_data.fought && g_data.fought();
        const bool busy = autopilot::IsBusy();
        // Three things end the wait: the first fight setup, an autopilot neither busy nor at its
        // hold, or a side that picks by hand. Once started, the script is not held again.
        if (!fought && (busy || autopilot::AtHold()) && hand_pick_side < 0) {
            return -1;
        }
        bool expected = false;
        if (g_kept.started.compare_exchange_strong(expected, true)) {
            g_kept.t1_ns.store(host::clock::SteadyNs());
            logMessage(1, "pads: the script starts now (%s)",
                       fought ? "first fight setup"
                       : busy ? "this player picks"
                              : "the autopilot is done");
        }
    }
    return secondsSince(g_kept.t1_ns.load());
}

void applyScript(uint32_t port, input::PadState& state, int32_t hand_pick_side) {
    const double t = scriptTime(hand_pick_side);
    if (t < 0) {
        return;
    }
    ApplyScript(g_kept.script, port, t, state);
}

void route(uint32_t port, input::PadState& state, int32_t side) {
    std::lock_guard hold(g_kept.port0_lock);
    // Port 0 is copied before it can be blanked below. With side 1, port 0's read saves the
    // player's input and goes silent, and port 1's read then receives that saved copy.
    if (port == 0) {
        g_kept.port0 = state;
    }
    if (static_cast<int32_t>(port) != side) {
        blank(state);
        return;
    }
    const input::PadState& local = g_kept.port0;
    std::memcpy(state.analog, local.analog, sizeof state.analog);
    // Without the edition's callback, B is always withheld from the side that picks.
    if (!g_data.keeps_analog_b || !g_data.keeps_analog_b()) {
        state.analog[ANALOG_B] = 0;
    }
    for (uint32_t i = 0; i < input::ANALOG_CONTROLS; ++i) {
        if (g_data.cleared_analogs & (1u << i)) {
            state.analog[i] = 0;
        }
    }
    state.thumbLX = local.thumbLX;
    state.thumbLY = local.thumbLY;
    state.thumbRX = local.thumbRX;
    state.thumbRY = local.thumbRY;
    state.buttons = local.buttons & ~g_data.held_back_buttons;
    state.connected = 1;
}

void captureLt(uint32_t port, input::PadState& state) {
    if (port >= input::PORT_COUNT) {
        return;
    }
    // A zero state word means the edition names no select screen, so LT is then left to the game.
    const bool at_select =
        g_data.active_state_word != 0 &&
        guest::ReadOr<uint32_t>(g_data.active_state_word) == g_data.lt_select_state;
    if (!at_select) {
        // Away from the select screen the held flag is dropped, so an old LT cannot colour a later
        // choice.
        g_kept.lt_held[port].store(false);
        return;
    }
    // A value of 33 counts as held and 32 does not. The control is then zeroed either way, so the
    // game itself never sees this LT.
    g_kept.lt_held[port].store(state.analog[ANALOG_LT] >= LT_HELD_FROM);
    state.analog[ANALOG_LT] = 0;
}

} // namespace

void UseFilterData(const FilterData& data) {
    g_data = data;
}

bool HoldsLt(uint32_t port) {
    // The range check comes first, as it guards the array index.
    return port < input::PORT_COUNT && g_kept.lt_held[port].load();
}

void FilterPad(uint32_t port, input::PadState* state) {
    try {
        std::call_once(g_once, setUp);
    } catch (const std::system_error& error) {
        fatalError("The pad filter cannot be set up.", error.what());
    }
    if (static_cast<int64_t>(port) < g_kept.forced_pads) {
        state->connected = 1;
    }
    // The whole state is reset, including the connected flag forced just above. These reads are
    // not counted or logged either.
    if (secondsSince(g_kept.t0_ns) < PadDelay()) {
        *state = {};
        return;
    }
    const uint32_t number = g_kept.reads.fetch_add(1);
    if (g_kept.read_log) {
        logRead(number, port, *state);
    }
    // Asked once per read, so that the script's start and the routing below act on the same side.
    const int32_t side = autopilot::HandPickPort();
    if (!g_kept.script.empty()) {
        applyScript(port, *state, side);
    }
    if (g_data.after_script) {
        g_data.after_script(*state);
    }
    // The link's block applies only while no side picks by hand; otherwise route decides which
    // port gets the local input. Scripted presses come earlier, so both paths affect them as well.
    if (side < 0) {
        if (launcher_link::PadsBlocked()) {
            blank(*state);
        }
    } else {
        route(port, *state, side);
    }
    captureLt(port, *state);
    // The autopilot acts after the blanking and the LT capture, so its own presses, LT included,
    // are not removed by them.
    autopilot::Step(port, state);
    ApplyTimedPress(port, *state);
    if (g_data.last_step) {
        g_data.last_step(port, *state);
    }
}

} // namespace pads
