// Edition C's comparison of the peer's match-setup words: the first byte picks whether this PC
// is in a kart race, the rest are up to 64 peer words. On a committed image of the game only the
// two frame counters (to the later one plus a lead) and the ports' pad-record words (to the
// default record, where one was set) may change.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "editions/c/game_state.h"
#include "runtime/training/game_adapter.h"
#include "tests/fuzz/setup_comparison.h"

namespace {

constexpr GuestBlock PAGES[] = {{0x005B8000, 0x1000}, {0x00709000, 0x1000}, {0x00723000, 0x1000},
                                {0x00829000, 0x1000}, {0x0082E000, 0x1000}, {0x00830000, 0x2000}};
constexpr uint32_t COUNTERS[2] = {500, 600};
constexpr uint32_t OWN_PAD_RECORD = 0x0054CD00;

using setup_fuzz::Get32;
using setup_fuzz::Put32;

uint32_t padRecordWord(uint32_t port) {
    return game::INPUT_RECORDS + game::INPUT_RECORD_BYTES * port + game::INPUT_PAD_RECORD;
}

void writeImage(bool race) {
    setup_fuzz::ZeroRanges(PAGES);
    Put32(game::MODE_WORD, race ? game::MODE_KART_RACE : game::MODE_VERSUS);
    Put32(game::FRAME_COUNTERS[0], COUNTERS[0]);
    Put32(game::FRAME_COUNTERS[1], COUNTERS[1]);
    Put32(game::ARENA_WORD, 4);
    Put32(game::TRACK_WORD, 44);
    Put32(game::ROUND_TIME, 90);
    Put32(padRecordWord(0), OWN_PAD_RECORD);
    Put32(padRecordWord(2), OWN_PAD_RECORD + 0x40);
}

bool writable(uint32_t address) {
    const auto word = [&](uint32_t place) { return address >= place && address < place + 4; };
    bool pad_record = false;
    for (uint32_t port = 0; port < 4; ++port) {
        pad_record = pad_record || word(padRecordWord(port));
    }
    return pad_record || word(game::FRAME_COUNTERS[0]) || word(game::FRAME_COUNTERS[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setup_fuzz::CommitRanges(PAGES), true);
    (void)ready;
    if (size == 0) {
        return 0;
    }
    writeImage((data[0] & 1) != 0);
    const std::vector<uint32_t> theirs = setup_fuzz::PeerWords(data, size);
    setup_fuzz::CompareWritingOnly(PAGES, data[0] >> 7, theirs, writable);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t peer = theirs.size() > 3 + i ? theirs[3 + i] : 0;
        if (Get32(game::FRAME_COUNTERS[i]) != std::max(COUNTERS[i], peer) + 4096) {
            std::abort();
        }
    }
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t expected = port == 0 || port == 2 ? game::DEFAULT_PAD_RECORD : 0;
        if (Get32(padRecordWord(port)) != expected) {
            std::abort();
        }
    }
    return 0;
}
