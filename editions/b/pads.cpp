// Edition B's pad filter, in its own order over the common script, button names and timed
// presses: the start-up delay, forced pads, the read log, the pad script (timed from the first
// fight setup when the autopilot drives), the left stick as a d-pad, the link's pad gate and the
// hand-pick routing, the autopilot's presses, the debug monitor's presses, and the netplay
// connection hold that keeps the set of connected pads fixed for a session.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "editions/b/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/env.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "runtime/training/autopilot_steps.h"
#include "runtime/training/pads/pads.h"

namespace pads {

namespace {

constexpr uint16_t DPAD_UP = 0x01, DPAD_DOWN = 0x02, DPAD_LEFT = 0x04, DPAD_RIGHT = 0x08;
constexpr uint16_t BACK_AND_LS = 0x20 | 0x40;
constexpr uint32_t ANALOG_B = 1;
constexpr uint32_t ANALOG_RT = 7;
constexpr int16_t STICK_AS_DPAD = 0x3000;
constexpr uint32_t LOGGED_FIRST_READS = 5;
constexpr uint32_t LOGGED_EVERY_NTH_READ = 600;
constexpr uint32_t PORT_WORDS[2] = {0x00266B24, 0x00266B28};
constexpr uint32_t INPUT_RECORDS = 0x002CE770;
constexpr uint32_t INPUT_RECORD_BYTES = 12;
constexpr uint32_t LOG_WORDS[3] = {0x0022990C, 0x00229910, 0x00229914};

// Set up by the first call, for the process.
struct Kept {
    uint64_t t0_ns = 0;
    int forced_pads = 0;
    std::vector<ScriptPress> script;
    bool timed = false;
    bool read_log = false;
    std::atomic<bool> started{false};
    std::atomic<uint64_t> t1_ns{0};
    std::atomic<uint32_t> reads{0};
    std::mutex port0_lock; // the copy of port 0 that a hand-picking side receives
    input::PadState port0;
    std::mutex hold_lock; // the netplay connection hold
    bool in_session[input::PORT_COUNT] = {};
    bool keep_connected[input::PORT_COUNT] = {};
};

Kept g_kept;
std::once_flag g_once;

double secondsSince(uint64_t ns) {
    return static_cast<double>(host::clock::SteadyNs() - ns) / 1e9;
}

void setUp() {
    g_kept.t0_ns = host::clock::SteadyNs();
    const char* forced = envValue("PADS");
    g_kept.forced_pads = forced ? std::atoi(forced) : 0;
    if ((std::getenv("BRUX_VERSUS") || launcher_link::IsActive()) && g_kept.forced_pads < 3) {
        g_kept.forced_pads = 2;
    }
    if (const char* script = envValue("INPUT")) {
        g_kept.script = ParseScript(script, "TQKO_INPUT");
    }
    g_kept.read_log = envValue("PAD_LOG") != nullptr;
    g_kept.timed = !g_kept.script.empty() && autopilot::IsBusy();
    logMessage(1, "pads: %zu scripted presses%s, %d forced pads", g_kept.script.size(),
               g_kept.timed ? " (timed from the first fight setup)" : "", g_kept.forced_pads);
}

void blank(input::PadState& state) {
    const uint8_t connected = state.connected;
    state = {};
    state.connected = connected;
}

void logRead(uint32_t number, uint32_t port, const input::PadState& state) {
    const bool wanted = number < LOGGED_FIRST_READS || number % LOGGED_EVERY_NTH_READ == 0 ||
                        (port == 0 && state.buttons != 0);
    if (!wanted) {
        return;
    }
    const uint32_t records[2] = {INPUT_RECORDS, INPUT_RECORDS + INPUT_RECORD_BYTES};
    logMessage(1,
               "pads: read %u, port %d, t %.1f, raw buttons %04X | P1 port %d cur %08X new %08X, "
               "P2 port %d cur %08X new %08X | XPP %X %X %X",
               number, static_cast<int>(port), secondsSince(g_kept.t0_ns), state.buttons,
               static_cast<int>(guest::Word(PORT_WORDS[0])), guest::Word(records[0] + 4),
               guest::Word(records[0] + 8), static_cast<int>(guest::Word(PORT_WORDS[1])),
               guest::Word(records[1] + 4), guest::Word(records[1] + 8), guest::Word(LOG_WORDS[0]),
               guest::Word(LOG_WORDS[1]), guest::Word(LOG_WORDS[2]));
}

// The script's time in seconds, or a negative value while no press may apply yet.
double scriptTime(int32_t hand_pick_port) {
    if (!g_kept.timed) {
        return secondsSince(g_kept.t0_ns);
    }
    if (!g_kept.started.load()) {
        const bool fought = game::FightSetups() > 0;
        const bool busy = autopilot::IsBusy();
        if (!fought && (busy || autopilot::AtHold()) && hand_pick_port < 0) {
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

void applyScript(uint32_t port, input::PadState& state, int32_t hand_pick_port) {
    const double t = scriptTime(hand_pick_port);
    if (t < 0) {
        return;
    }
    ApplyScript(g_kept.script, port, t, state);
}

void stickAsDpad(input::PadState& state) {
    if (state.thumbLY >= STICK_AS_DPAD) {
        state.buttons |= DPAD_UP;
    } else if (state.thumbLY <= -STICK_AS_DPAD) {
        state.buttons |= DPAD_DOWN;
    }
    if (state.thumbLX <= -STICK_AS_DPAD) {
        state.buttons |= DPAD_LEFT;
    } else if (state.thumbLX >= STICK_AS_DPAD) {
        state.buttons |= DPAD_RIGHT;
    }
}

void route(uint32_t port, input::PadState& state, int32_t hand_pick_port) {
    std::lock_guard hold(g_kept.port0_lock);
    if (port == 0) {
        g_kept.port0 = state;
    }
    if (static_cast<int32_t>(port) != hand_pick_port) {
        blank(state);
        return;
    }
    const input::PadState& local = g_kept.port0;
    std::memcpy(state.analog, local.analog, sizeof state.analog);
    state.analog[ANALOG_B] = 0;
    state.analog[ANALOG_RT] = 0;
    state.thumbLX = local.thumbLX;
    state.thumbLY = local.thumbLY;
    state.thumbRX = local.thumbRX;
    state.thumbRY = local.thumbRY;
    state.buttons = local.buttons & ~BACK_AND_LS;
    state.connected = 1;
}

bool inSession(uint32_t state) {
    return state == netplay::STATE_MEETING || state == netplay::STATE_LOCKSTEP ||
           state == netplay::STATE_ROLLBACK;
}

void holdConnections(uint32_t port, input::PadState& state) {
    if (port >= input::PORT_COUNT) {
        return;
    }
    std::lock_guard hold(g_kept.hold_lock);
    if (!inSession(netplay::State())) {
        g_kept.in_session[port] = false;
        return;
    }
    if (!g_kept.in_session[port]) {
        g_kept.in_session[port] = true;
        g_kept.keep_connected[port] = port < 2 || state.connected != 0;
    }
    if (!g_kept.keep_connected[port]) {
        state = {};
    } else if (state.connected == 0) {
        state = {};
        state.connected = 1;
    }
}

} // namespace

void FilterPad(uint32_t port, input::PadState* state) {
    try {
        std::call_once(g_once, setUp);
    } catch (const std::system_error& error) {
        fatalError("The pad filter cannot be set up.", error.what());
    }
    if (static_cast<int64_t>(port) < g_kept.forced_pads) {
        state->connected = 1;
    }
    if (secondsSince(g_kept.t0_ns) < PadDelay()) {
        *state = {};
        return;
    }
    const uint32_t number = g_kept.reads.fetch_add(1);
    if (g_kept.read_log) {
        logRead(number, port, *state);
    }
    const int32_t hand_pick_port = autopilot::HandPickPort();
    if (!g_kept.script.empty()) {
        applyScript(port, *state, hand_pick_port);
    }
    stickAsDpad(*state);
    if (hand_pick_port < 0) {
        if (launcher_link::PadsBlocked()) {
            blank(*state);
        }
    } else {
        route(port, *state, hand_pick_port);
    }
    autopilot::Step(port, state);
    ApplyTimedPress(port & 3, *state);
    holdConnections(port, *state);
}

} // namespace pads
