/*
 * Parses a text of timed pad presses and plays them into a pad state. ParseScript cuts the text at
 * commas and parseEntry turns each piece into a ScriptPress, using applyPart for its buttons and
 * stick words. ApplyScript then compares the presses with the port and time of a read. It keeps no
 * state between calls, so the caller's clock alone decides what is held.
 */
#include <cstdlib>
#include <string>

#include "runtime/devices/input/pad_state.h"
#include "runtime/shell/log.h"
#include "runtime/training/pads/pads.h"

namespace pads {

namespace {

constexpr double DEFAULT_DURATION_S = 0.15;

struct StickWord {
    std::string_view name;
    int16_t left_x;
    int16_t left_y;
};

constexpr StickWord STICK_WORDS[] = {
    {"LSRIGHT", 32767, 0},
    {"LSLEFT", -32768, 0},
    {"LSUP", 0, 32767},
    {"LSDOWN", 0, -32768},
};

// The C library's reading: leading blanks, then as much of a number as there is; 0 for none.
double number(std::string_view text) {
    return std::atof(std::string(text).c_str());
}

bool applyPart(std::string_view part, ScriptPress& press) {
    for (const StickWord& stick : STICK_WORDS) {
        if (part == stick.name) {
            // Only the axis a word names is written, so "LSRIGHT+LSUP" drives both axes. Of two
            // words for the same axis, the later wins.
            if (stick.left_x != 0) {
                press.left_x = stick.left_x;
            }
            if (stick.left_y != 0) {
                press.left_y = stick.left_y;
            }
            return true;
        }
    }
    return ButtonByName(part, press.digital, press.analog);
}

// One entry; false when it is skipped or dropped.
bool parseEntry(std::string_view entry, const char* variable, ScriptPress& press) {
    press.port = 0;
    if (entry.size() >= 3 && entry[0] == 'p' && entry[1] >= '0' && entry[1] <= '9' &&
        entry[2] == '@') {
        // Ports are written from 1 and kept from 0: "p2@" gives port 1. "p0@" gives -1, which
        // matches no pad port.
        press.port = entry[1] - '0' - 1;
        entry.remove_prefix(3);
    }
    const size_t first = entry.find(':');
    if (first == std::string_view::npos) {
        return false;
    }
    const size_t second = entry.find(':', first + 1);
    press.start = number(entry.substr(0, first));
    const double duration =
        second == std::string_view::npos ? DEFAULT_DURATION_S : number(entry.substr(second + 1));
    press.end = press.start + duration;
    const std::string_view buttons = entry.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    size_t at = 0;
    while (at <= buttons.size()) {
        size_t end = buttons.find('+', at);
        if (end == std::string_view::npos) {
            end = buttons.size();
        }
        const std::string_view part = buttons.substr(at, end - at);
        if (!part.empty() && !applyPart(part, press)) {
            logMessage(3, "pads: unknown button %.*s in %s", static_cast<int>(part.size()),
                       part.data(), variable);
            // Parts read so far have already changed the press, so the caller must discard it on
            // false.
            return false;
        }
        at = end + 1;
    }
    return true;
}

} // namespace

std::vector<ScriptPress> ParseScript(std::string_view text, const char* variable) {
    std::vector<ScriptPress> presses;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view entry = text.substr(at, end - at);
        // A fresh press for each entry, because button bits are ORed in and would otherwise carry
        // over from the one before.
        ScriptPress press;
        if (!entry.empty() && parseEntry(entry, variable, press)) {
            presses.push_back(press);
        }
        at = end + 1;
    }
    return presses;
}

void ApplyScript(const std::vector<ScriptPress>& script, uint32_t port, double t,
                 input::PadState& state) {
    for (const ScriptPress& press : script) {
        // With the end excluded, a press of zero or negative duration never applies, and one that
        // starts as another ends does not overlap it.
        if (press.port != static_cast<int32_t>(port) || press.start > t || press.end <= t) {
            continue;
        }
        // Lets a script play on a port with no controller attached.
        state.connected = 1;
        state.buttons |= press.digital;
        for (uint32_t i = 0; i < input::ANALOG_CONTROLS; ++i) {
            if (press.analog & (1u << i)) {
                state.analog[i] = 255;
            }
        }
        // A zero axis leaves the player's own stick alone. When presses overlap, their buttons add
        // up, and the later entry wins an axis both drive.
        if (press.left_x != 0) {
            state.thumbLX = press.left_x;
        }
        if (press.left_y != 0) {
            state.thumbLY = press.left_y;
        }
    }
}

} // namespace pads
