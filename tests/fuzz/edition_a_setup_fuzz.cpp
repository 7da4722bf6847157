// Edition A's comparison of the peer's match-setup words: the first byte picks the game mode and
// this PC's side, the rest are up to 64 peer words. On a committed image of the game, only the
// frame counters, the special games' arena, the puzzle's moves and the chess pieces may change.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/shell/log.h"
#include "runtime/training/game_adapter.h"
#include "tests/editions/a/fixture_image.h"
#include "tests/fuzz/setup_comparison.h"

namespace {

using namespace edition_a;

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
    const std::vector<uint32_t> theirs = setup_fuzz::PeerWords(data, size);
    setup_fuzz::CompareWritingOnly(image::Ranges(), side, theirs, writable);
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
