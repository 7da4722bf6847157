// Edition A's comparison of the peer's match-setup words: the first byte picks the game mode and
// this PC's side, the rest are up to 64 peer words. On a committed image of the game, only the
// frame counters, the special games' arena, the puzzle's moves and the chess pieces may change.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/shell/log.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/fixture_image.h"

namespace {

using namespace edition_a;

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> bytes;
    for (const GuestBlock& range : image::Ranges()) {
        const uint8_t* at = memory::GuestBase() + range.address;
        bytes.insert(bytes.end(), at, at + range.size);
    }
    return bytes;
}

// The guest address of byte `offset` of a snapshot.
uint32_t addressOf(size_t offset) {
    for (const GuestBlock& range : image::Ranges()) {
        if (offset < range.size) {
            return range.address + static_cast<uint32_t>(offset);
        }
        offset -= range.size;
    }
    return 0;
}

bool writable(uint32_t address) {
    const auto in = [&](uint32_t word, uint32_t words) {
        return address >= word && address < word + 4 * words;
    };
    return in(FRAME_COUNTERS[0], 1) || in(FRAME_COUNTERS[1], 1) || in(ARENA_WORD, 1) ||
           in(PUZZLE_MOVES, 1) || in(CHESS_PIECES[0], CHESS_PIECE_COUNT) ||
           in(CHESS_PIECES[1], CHESS_PIECE_COUNT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setLogSink([](int, std::string_view) {}), image::CommitAll(), true);
    (void)ready;
    if (size == 0) {
        return 0;
    }
    constexpr uint32_t MODES[4] = {4, game::MODE_PUZZLE, game::MODE_CHESS, game::MODE_CHESS_2};
    const uint32_t mode = MODES[data[0] & 3];
    const int side = data[0] >> 2 & 1;
    image::WriteSpecial(mode == 4 ? game::MODE_CHESS : mode);
    image::Put32(game::MODE_WORD, mode);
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
    // What reaches the game from the peer stays in range.
    if (image::Get32(ARENA_WORD) >= 64) {
        std::abort();
    }
    for (uint32_t player = 0; player < 2; ++player) {
        for (uint32_t piece = 0; piece < CHESS_PIECE_COUNT; ++piece) {
            if (image::Get32(CHESS_PIECES[player] + 4 * piece) >= 64) {
                std::abort();
            }
        }
    }
    return 0;
}
