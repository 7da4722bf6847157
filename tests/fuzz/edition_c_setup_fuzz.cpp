// Edition C's comparison of the peer's match-setup words: the first byte picks whether this PC
// is in a kart race, the rest are up to 64 peer words. On a committed image of the game only the
// two frame counters (to the later one plus a lead) and the ports' pad-record words (to the
// default record, where one was set) may change.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editions/c/game_state.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"
#include "runtime/training/game_adapter.h"

namespace {

constexpr uint32_t PAGES[][2] = {{0x005B8000, 0x1000}, {0x00709000, 0x1000}, {0x00723000, 0x1000},
                                 {0x00829000, 0x1000}, {0x0082E000, 0x1000}, {0x00830000, 0x2000}};
constexpr uint32_t COUNTERS[2] = {500, 600};
constexpr uint32_t OWN_PAD_RECORD = 0x0054CD00;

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

uint32_t padRecordWord(uint32_t port) {
    return game::INPUT_RECORDS + game::INPUT_RECORD_BYTES * port + game::INPUT_PAD_RECORD;
}

void writeImage(bool race) {
    for (const auto& page : PAGES) {
        std::memset(at(page[0]), 0, page[1]);
    }
    put(game::MODE_WORD, race ? game::MODE_KART_RACE : game::MODE_VERSUS);
    put(game::FRAME_COUNTERS[0], COUNTERS[0]);
    put(game::FRAME_COUNTERS[1], COUNTERS[1]);
    put(game::ARENA_WORD, 4);
    put(game::TRACK_WORD, 44);
    put(game::ROUND_TIME, 90);
    put(padRecordWord(0), OWN_PAD_RECORD);
    put(padRecordWord(2), OWN_PAD_RECORD + 0x40);
}

bool writable(uint32_t address) {
    const auto word = [&](uint32_t place) { return address >= place && address < place + 4; };
    bool pad_record = false;
    for (uint32_t port = 0; port < 4; ++port) {
        pad_record = pad_record || word(padRecordWord(port));
    }
    return pad_record || word(game::FRAME_COUNTERS[0]) || word(game::FRAME_COUNTERS[1]);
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
    writeImage((data[0] & 1) != 0);
    std::vector<uint32_t> theirs(std::min<size_t>((size - 1) / 4, 64));
    if (!theirs.empty()) {
        std::memcpy(theirs.data(), data + 1, 4 * theirs.size());
    }
    std::vector<uint32_t> ours;
    GameAdapter::BuildMatchSetup(ours);
    const std::vector<uint8_t> before = snapshot();
    X86Context context;
    GameAdapter::CompareMatchSetups(context, data[0] >> 7, ours, theirs, nullptr);
    const std::vector<uint8_t> after = snapshot();
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i] && !writable(addressOf(i))) {
            std::abort();
        }
    }
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t peer = theirs.size() > 3 + i ? theirs[3 + i] : 0;
        if (get(game::FRAME_COUNTERS[i]) != std::max(COUNTERS[i], peer) + 4096) {
            std::abort();
        }
    }
    for (uint32_t port = 0; port < 4; ++port) {
        const uint32_t expected = port == 0 || port == 2 ? game::DEFAULT_PAD_RECORD : 0;
        if (get(padRecordWord(port)) != expected) {
            std::abort();
        }
    }
    return 0;
}
