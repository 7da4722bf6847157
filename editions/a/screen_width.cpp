// Edition A's width wrappers: the game functions of the puzzle and chess games that compute with
// the screen's width, each run with the width both PCs agreed on while a match runs.

#include "editions/a/game_state.h"
#include "editions/a/netplay_adapter.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/screenwidth/screenwidth.h"

namespace {

bool widthGame() {
    const uint32_t mode = game::Mode();
    return mode == game::MODE_PUZZLE || mode == game::MODE_CHESS || mode == game::MODE_CHESS_2;
}

const bool BOUND = (screenwidth::Bind(edition_a::SCREEN_WIDTH_WORD), true);

} // namespace

// The wrapped functions, by guest address.
// clang-format off
#define WIDTH_WRAPPED_FUNCTIONS(X) \
    X(00181D30) X(00181EB0) X(001822B0) X(00182B90) X(00183C10) X(00185140) X(001858C0) \
    X(00185E30) X(001869E0) X(00186BF0) X(00189B40) X(0018ABF0) X(0018B2A0) X(0018B310) \
    X(0018E3D0) X(00105CA0) X(00105F90) X(0010A870) X(0010BDB0) X(0010C910) X(0010E200) \
    X(0010E6D0) X(0010EA40) X(0010F880) X(00111180) X(001135C0) X(00113950) X(00114020) \
    X(001190C0) X(001198B0) X(00119FA0) X(0011C890) X(0011C9F0) X(0011D200) X(0011D310) \
    X(00105270) X(0010CE30) X(00110D60) X(00111A10) X(00112220) X(0011B040) X(0011B320) \
    X(0011B4E0) X(0011B580)
// clang-format on

#define WIDTH_WRAPPER(address)                                                                     \
    extern "C" void sub_##address(X86Context& context, uint8_t* guest_base) {                      \
        screenwidth::Wrapped(context, guest_base, OWN_FUNCTION(address), widthGame);               \
    }

WIDTH_WRAPPED_FUNCTIONS(WIDTH_WRAPPER)
