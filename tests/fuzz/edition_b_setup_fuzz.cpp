// Edition B's comparison of the peer's match-setup words: the first byte picks this PC's side,
// the rest are up to 64 peer words. On a committed image of the game only the frame counters,
// the options and the button layouts may change; options stay below their limit, and a peer
// that sent fewer than 64 words changes neither.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"
#include "runtime/training/game_adapter.h"
#include "tests/fuzz/setup_comparison.h"

namespace {

using namespace edition_b;

constexpr GuestBlock PAGES[] = {
    {0x0031F000, 0x1000}, {0x0042A000, 0x3000}, {0x00271000, 0x3000}, {0x00266000, 0x1000}};

using setup_fuzz::Get32;
using setup_fuzz::Put32;

void writeImage() {
    setup_fuzz::ZeroRanges(PAGES);
    for (uint32_t i = 0; i < 5; ++i) {
        Put32(OPTIONS[i], 3 + i);
    }
    for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
        Put32(LAYOUTS[0] + 4 * i, 100 + i);
        Put32(LAYOUTS[1] + 4 * i, 200 + i);
    }
    Put32(game::FRAME_COUNTERS[0], 500);
    Put32(game::FRAME_COUNTERS[1], 600);
}

bool writable(uint32_t address) {
    const auto in = [&](uint32_t first, uint32_t words) {
        return address >= first && address < first + 4 * words;
    };
    bool option = false;
    for (uint32_t place : OPTIONS) {
        option = option || in(place, 1);
    }
    return option || in(game::FRAME_COUNTERS[0], 1) || in(game::FRAME_COUNTERS[1], 1) ||
           in(LAYOUTS[0], LAYOUT_WORDS) || in(LAYOUTS[1], LAYOUT_WORDS);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setup_fuzz::CommitRanges(PAGES), true);
    (void)ready;
    if (size == 0) {
        return 0;
    }
    writeImage();
    const int side = data[0] & 1;
    const std::vector<uint32_t> theirs = setup_fuzz::PeerWords(data, size);
    setup_fuzz::CompareWritingOnly(PAGES, side, theirs, writable);
    const bool whole = theirs.size() == MATCH_SETUP_WORDS;
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t value = Get32(OPTIONS[i]);
        if (value >= OPTION_LIMIT || (!whole && side == 1 && value != 3 + i)) {
            std::abort();
        }
    }
    const uint32_t peers_table = side == 1 ? LAYOUTS[0] : LAYOUTS[1];
    const uint32_t kept = side == 1 ? 100 : 200;
    for (uint32_t i = 0; !whole && i < LAYOUT_WORDS; ++i) {
        if (Get32(peers_table + 4 * i) != kept + i) {
            std::abort();
        }
    }
    return 0;
}
