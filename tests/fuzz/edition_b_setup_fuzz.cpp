// Edition B's comparison of the peer's match-setup words: the first byte picks this PC's side,
// the rest are up to 64 peer words. On a committed image of the game only the frame counters,
// the options and the button layouts may change; options stay below their limit, and a peer
// that sent fewer than 64 words changes neither.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editions/b/game_state.h"
#include "editions/b/netplay_adapter.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"
#include "runtime/training/game_adapter.h"

namespace {

using namespace edition_b;

constexpr uint32_t PAGES[][2] = {
    {0x0031F000, 0x1000}, {0x0042A000, 0x3000}, {0x00271000, 0x3000}, {0x00266000, 0x1000}};

uint8_t* at(uint32_t address) {
    return memory::GuestBase() + address;
}

uint32_t get(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, at(address), 4);
    return value;
}

void put(uint32_t address, uint32_t value) {
    std::memcpy(at(address), &value, 4);
}

void writeImage() {
    for (const auto& page : PAGES) {
        std::memset(at(page[0]), 0, page[1]);
    }
    for (uint32_t i = 0; i < 5; ++i) {
        put(OPTIONS[i], 3 + i);
    }
    for (uint32_t i = 0; i < LAYOUT_WORDS; ++i) {
        put(LAYOUTS[0] + 4 * i, 100 + i);
        put(LAYOUTS[1] + 4 * i, 200 + i);
    }
    put(game::FRAME_COUNTERS[0], 500);
    put(game::FRAME_COUNTERS[1], 600);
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

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> bytes;
    for (const auto& page : PAGES) {
        bytes.insert(bytes.end(), at(page[0]), at(page[0]) + page[1]);
    }
    return bytes;
}

uint32_t addressOf(size_t offset) {
    for (const auto& page : PAGES) {
        if (offset < page[1]) {
            return page[0] + static_cast<uint32_t>(offset);
        }
        offset -= page[1];
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setLogSink([](int, std::string_view) {});
        if (!memory::Reserve()) {
            std::abort();
        }
        for (const auto& page : PAGES) {
            if (!memory::Commit(page[0], page[1], memory::PAGE_READWRITE)) {
                std::abort();
            }
        }
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    writeImage();
    const int side = data[0] & 1;
    std::vector<uint32_t> theirs(std::min<size_t>((size - 1) / 4, 64));
    if (!theirs.empty()) {
        std::memcpy(theirs.data(), data + 1, 4 * theirs.size());
    }
    std::vector<uint32_t> ours;
    GameAdapter::BuildMatchSetup(ours);
    const std::vector<uint8_t> before = snapshot();
    X86Context context;
    GameAdapter::CompareMatchSetups(context, side, ours, theirs, nullptr);
    const std::vector<uint8_t> after = snapshot();
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i] && !writable(addressOf(i))) {
            std::abort();
        }
    }
    const bool whole = theirs.size() == MATCH_SETUP_WORDS;
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t value = get(OPTIONS[i]);
        if (value >= OPTION_LIMIT || (!whole && side == 1 && value != 3 + i)) {
            std::abort();
        }
    }
    const uint32_t peers_table = side == 1 ? LAYOUTS[0] : LAYOUTS[1];
    const uint32_t kept = side == 1 ? 100 : 200;
    for (uint32_t i = 0; !whole && i < LAYOUT_WORDS; ++i) {
        if (get(peers_table + 4 * i) != kept + i) {
            std::abort();
        }
    }
    return 0;
}
