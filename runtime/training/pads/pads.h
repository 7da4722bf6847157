#pragma once

// The pad filter: every controller read passes through it before the game sees it. It keeps the
// pads away for a while after start-up, forces ports to look connected, plays the scripted
// presses of the edition's INPUT variable, holds the player's pads off while the launcher link
// drives, routes the local pad to the side that picks by hand, turns a held LT on the select
// screen into a colour choice, lets the autopilot press, and adds the debug monitor's timed
// presses. The button names, ParseCombo and the timed presses (training_features.h) are shared
// with the monitor.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/training/training_features.h"

namespace input {
struct PadState;
}

namespace pads {

// The stick word of four centred 8-bit axes.
inline constexpr uint32_t NEUTRAL_STICKS = 0x807F807F;

// ORs the named button's bits into the outputs ("UP" ... "RS" digital, "A" ... "RT" analog bit
// i = analog button i); false, with nothing changed, for an unknown name. Exact upper case.
bool ButtonByName(std::string_view name, uint16_t& digital, uint8_t& analog);

// One scripted press: on `port` from `start` to `end` (seconds, end exclusive).
struct ScriptPress {
    int32_t port = 0;
    double start = 0;
    double end = 0;
    uint16_t digital = 0;
    uint8_t analog = 0;
    int16_t left_x = 0; // 0 = not driven
    int16_t left_y = 0;
};
static_assert(sizeof(ScriptPress) == 32);

// Entries separated by ","; an entry is [pN@]start:buttons[:duration] with buttons joined by "+"
// (button names and LSRIGHT, LSLEFT, LSUP, LSDOWN). Numbers read as the C library reads them
// (0 when malformed); the duration is 0.15 s when missing. An entry without ":" is skipped, one
// with an unknown button is dropped whole with an error line naming `variable`.
std::vector<ScriptPress> ParseScript(std::string_view text, const char* variable);

// The presses of `script` on `port` that hold at `t` seconds, applied to the state: the port
// looks connected, their buttons are added, their analog buttons held full and the left stick
// driven on each axis a press names.
void ApplyScript(const std::vector<ScriptPress>& script, uint32_t port, double t,
                 input::PadState& state);

// An edition's guest words that the filter reads.
struct FilterData {
    uint32_t active_state_word = 0; // the running screen's state function
    uint32_t lt_select_state = 0;   // the select screen where a held LT chooses colours
    uint32_t input_records = 0;     // port 0's input record; the read log shows its words
    uint32_t input_record_bytes = 0;
    uint32_t record_flags = 0; // offsets in a record
    uint32_t record_now = 0;
    uint32_t record_pressed = 0;
    uint32_t log_words[3] = {}; // three further words of the read log
    // The side that picks by hand gets port 0's analog B only while this answers true (none:
    // never), never the analog controls of `cleared_analogs` (bit n: control n), and none of
    // `held_back_buttons`.
    bool (*keeps_analog_b)() = nullptr;
    uint32_t cleared_analogs = 0;
    uint16_t held_back_buttons = 0x20; // BACK
    // The edition's own steps: after the script, before the link's gate and the routing; and
    // last, after the debug monitor's presses.
    void (*after_script)(input::PadState& state) = nullptr;
    void (*last_step)(uint32_t port, input::PadState& state) = nullptr;
    // With this, a script timed from the autopilot also starts once it answers true (the first
    // fight setup).
    bool (*fought)() = nullptr;
    // With this, the read log shows the edition's text for the game's input words instead of
    // the port's record words; always terminated.
    void (*describe_input)(char* text, size_t size) = nullptr;
};

// The edition's data, once from its start-up, before the first pad read.
void UseFilterData(const FilterData& data);

// The pad callback (EditionInfo::onPadRead); the first call sets the filter up, once.
void FilterPad(uint32_t port, input::PadState* state);

// Seconds the pads stay away after the first read: the PAD_DELAY variable, else 1.5.
double PadDelay();
// LT was held on the port when it last read on the select screen (false above port 3).
bool HoldsLt(uint32_t port);

// The monitor's timed press of a port applied to the state while the game frame is below its
// end.
void ApplyTimedPress(uint32_t port, input::PadState& state);

} // namespace pads
