// Two PCs of edition A met in one process, in the chess and the puzzle game: frame counters of
// 100 and 5000, different arenas and pieces, screens 640 and 854 wide.

#include "tests/editions/two_pcs.h"

#include "runtime/training/screenwidth/screenwidth.h"
#include "tests/editions/a/fixture_image.h"

namespace {

using namespace edition_a;
using namespace edition_a::image;

// Fills one PC's memory with values that tell the two PCs apart. A piece is 20 * pc + 10 * player
// + piece, so piece 2 of player 1 on PC 1 is 20 + 10 + 2 = 32, and a piece in the expected list
// shows which PC it came from.
void loadPc(int pc, uint32_t mode) {
    WriteSpecial(mode);
    const uint32_t counter = pc == 0 ? 100 : 5000;
    Put32(FRAME_COUNTERS[0], counter);
    Put32(FRAME_COUNTERS[1], counter);
    Put32(ARENA_WORD, pc == 0 ? 3 : 7);
    Put32(SCREEN_WIDTH_WORD, pc == 0 ? 640 : 854);
    for (uint32_t player = 0; player < 2; ++player) {
        for (uint32_t piece = 0; piece < CHESS_PIECE_COUNT; ++piece) {
            Put32(CHESS_PIECES[player] + 4 * piece, 20 * pc + 10 * player + piece);
        }
    }
}

// The order here is the order of the expected lists below. The width is the one agreed for the
// match, not this PC's own width word. Pieces are added only in chess mode, which leaves the
// puzzle game with four words.
std::vector<uint32_t> agreed() {
    std::vector<uint32_t> words = {Get32(FRAME_COUNTERS[0]), Get32(FRAME_COUNTERS[1]),
                                   Get32(ARENA_WORD), screenwidth::Agreed()};
    if (Get32(game::MODE_WORD) == game::MODE_CHESS) {
        for (uint32_t player = 0; player < 2; ++player) {
            for (uint32_t piece = 0; piece < CHESS_PIECE_COUNT; ++piece) {
                words.push_back(Get32(CHESS_PIECES[player] + 4 * piece));
            }
        }
    }
    return words;
}

const std::vector<two_pcs::BadWord> BAD_WORDS = {
    {5, 70, "netplay: the arena 70 from the peer is out of range, ours kept"},
    {21, 4000, "netplay: the screen width 4000 from the peer is out of range, ours kept"},
    {21, 100, "netplay: the screen width 100 from the peer is out of range, ours kept"},
};

const two_pcs::Images CHESS = {
    .name = "Chess",
    .ranges = Ranges(),
    .load = [](int pc) { loadPc(pc, game::MODE_CHESS); },
    .agreed = agreed,
    // Side 0's arena, P1's pieces from side 0 and P2's from side 1, the narrower screen.
    .expected = {9096, 9096, 3, 640, 0, 1, 2, 3, 4, 30, 31, 32, 33, 34},
    .short_peer_words = 15,
    .bad_words =
        [] {
            // BAD_WORDS is copied while CHESS is being initialised, so it has to stay defined
            // above CHESS in this file.
            auto words = BAD_WORDS;
            words.push_back({6, 64,
                             "netplay: P1's chess piece 0 (64) from the peer is out of range, "
                             "ours kept"});
            return words;
        }(),
};

// loadPc writes the chess pieces in this mode too, but agreed() leaves them out, hence no piece
// values in the expected list.
const two_pcs::Images PUZZLE = {
    .name = "Puzzle",
    .ranges = Ranges(),
    .load = [](int pc) { loadPc(pc, game::MODE_PUZZLE); },
    .agreed = agreed,
    .expected = {9096, 9096, 3, 640},
    .short_peer_words = 15,
    .bad_words = BAD_WORDS,
};

} // namespace

namespace two_pcs {
// The parameters are pointers, so the tests read CHESS and PUZZLE in place; both live until the
// program ends.
INSTANTIATE_TEST_SUITE_P(EditionA, TwoPcs, ::testing::Values(&CHESS, &PUZZLE), PrintImages);
} // namespace two_pcs
