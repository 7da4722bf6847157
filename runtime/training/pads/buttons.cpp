/*
 * Turns button names into pad bits, for one name or for a combo joined by "+". ParseCombo cuts the
 * text and hands each part to ButtonByName, which ORs bits into the outputs. Neither clears them,
 * so a caller that wants only this combo starts from zero.
 */
#include "runtime/training/pads/pads.h"

#include <string>

namespace pads {

namespace {

struct Button {
    std::string_view name;
    uint16_t digital;
    uint8_t analog;
};

constexpr Button BUTTONS[] = {
    {"UP", 0x0001, 0},    {"DOWN", 0x0002, 0}, {"LEFT", 0x0004, 0}, {"RIGHT", 0x0008, 0},
    {"START", 0x0010, 0}, {"BACK", 0x0020, 0}, {"LS", 0x0040, 0},   {"RS", 0x0080, 0},
    {"A", 0, 0x01},       {"B", 0, 0x02},      {"X", 0, 0x04},      {"Y", 0, 0x08},
    {"BLACK", 0, 0x10},   {"WHITE", 0, 0x20},  {"LT", 0, 0x40},     {"RT", 0, 0x80},
};

} // namespace

bool ButtonByName(std::string_view name, uint16_t& digital, uint8_t& analog) {
    for (const Button& button : BUTTONS) {
        if (name == button.name) {
            digital |= button.digital;
            analog |= button.analog;
            return true;
        }
    }
    return false;
}

bool ParseCombo(const std::string& text, uint16_t& digital, uint8_t& analog) {
    bool all_known = true;
    const std::string_view view(text);
    size_t at = 0;
    while (at <= view.size()) {
        size_t end = view.find('+', at);
        if (end == std::string_view::npos) {
            end = view.size();
        }
        const std::string_view part = view.substr(at, end - at);
        // Empty parts are passed over, so "A++B" and an empty text succeed. After an unknown name
        // the loop goes on, and the known buttons' bits stay set although the result is false.
        if (!part.empty() && !ButtonByName(part, digital, analog)) {
            all_known = false;
        }
        at = end + 1;
    }
    return all_known;
}

} // namespace pads
