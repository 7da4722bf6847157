// Edition B's steps of the common pad filter: the left stick as a d-pad, and the netplay
// connection hold that keeps the set of connected pads fixed for a session; its read log shows
// both players' port words and input records, and a script timed from the autopilot also starts
// at the first fight setup.

#include "editions/b/pads.h"

#include <cstdio>
#include <mutex>

#include "editions/b/game_state.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/netplay.h"

namespace edition_b {

namespace {

constexpr uint16_t DPAD_UP = 0x01, DPAD_DOWN = 0x02, DPAD_LEFT = 0x04, DPAD_RIGHT = 0x08;
constexpr uint16_t BACK_AND_LS = 0x20 | 0x40;
constexpr uint32_t ANALOG_RT = 7;
constexpr int16_t STICK_AS_DPAD = 0x3000;
constexpr uint32_t PORT_WORDS[2] = {0x00266B24, 0x00266B28};
constexpr uint32_t INPUT_RECORDS = 0x002CE770;
constexpr uint32_t INPUT_RECORD_BYTES = 12;
constexpr uint32_t LOG_WORDS[3] = {0x0022990C, 0x00229910, 0x00229914};

// The netplay connection hold, per port.
struct Hold {
    std::mutex lock;
    bool in_session[input::PORT_COUNT] = {};
    bool keep_connected[input::PORT_COUNT] = {};
};

Hold g_hold;

void describeInput(char* text, size_t size) {
    const uint32_t records[2] = {INPUT_RECORDS, INPUT_RECORDS + INPUT_RECORD_BYTES};
    std::snprintf(text, size, "P1 port %d cur %08X new %08X, P2 port %d cur %08X new %08X",
                  static_cast<int>(guest::Word(PORT_WORDS[0])), guest::Word(records[0] + 4),
                  guest::Word(records[0] + 8), static_cast<int>(guest::Word(PORT_WORDS[1])),
                  guest::Word(records[1] + 4), guest::Word(records[1] + 8));
}

bool fought() {
    return game::FightSetups() > 0;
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

bool inSession(uint32_t state) {
    return state == netplay::STATE_MEETING || state == netplay::STATE_LOCKSTEP ||
           state == netplay::STATE_ROLLBACK;
}

void holdConnections(uint32_t port, input::PadState& state) {
    if (port >= input::PORT_COUNT) {
        return;
    }
    std::lock_guard hold(g_hold.lock);
    if (!inSession(netplay::State())) {
        g_hold.in_session[port] = false;
        return;
    }
    if (!g_hold.in_session[port]) {
        g_hold.in_session[port] = true;
        g_hold.keep_connected[port] = port < 2 || state.connected != 0;
    }
    if (!g_hold.keep_connected[port]) {
        state = {};
    } else if (state.connected == 0) {
        state = {};
        state.connected = 1;
    }
}

} // namespace

pads::FilterData PadFilterData() {
    return {
        .log_words = {LOG_WORDS[0], LOG_WORDS[1], LOG_WORDS[2]},
        .cleared_analogs = 1u << ANALOG_RT,
        .held_back_buttons = BACK_AND_LS,
        .after_script = stickAsDpad,
        .last_step = holdConnections,
        .fought = fought,
        .describe_input = describeInput,
    };
}

} // namespace edition_b
