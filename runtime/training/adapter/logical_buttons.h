#pragma once

// The logical bits of an edition's button map: the game maps each pad button to a bit of its own
// input word, and netplay keeps some of those bits out of a match.

#include <cstdint>

namespace adapter {

// `count` entries of {kind, pad code} at `map`; entry i's logical bit word at `bits` + 12 x i.
struct ButtonMap {
    uint32_t map = 0;
    uint32_t bits = 0;
    uint32_t count = 0;
};

// The logical bits of the digital (kind 0) entries with pad code `a` or `b`.
uint32_t LogicalBits(const ButtonMap& buttons, uint32_t a, uint32_t b);
// The bits of START and BACK, with a line that says they are kept out of matches.
uint32_t StartBackBits(const ButtonMap& buttons, uint32_t pad_start, uint32_t pad_back);

} // namespace adapter
