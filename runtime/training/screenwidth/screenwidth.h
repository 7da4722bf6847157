#pragma once

// Two PCs whose screens differ in width would simulate the width-dependent games differently. A
// meeting agrees on the smaller width, and while the match runs the wrapped game functions see
// that width in place of the game's own word, which they put back when they return. Everything
// here runs on the game's main thread.

#include <cstdint>

#include "compiler/include/x86_abi.h"

namespace screenwidth {

// The guest word that holds the game's width; set once at start-up (0: none, nothing is read).
void Bind(uint32_t width_word);

// The game's width word (0 when unbound or not committed).
uint32_t Ours();
// The agreed width becomes the smaller of the two; a difference is logged.
void Agree(uint32_t ours, uint32_t theirs);
// No width agreed (0): the wrappers only forward.
void Clear();
uint32_t Agreed();

// The body of every width wrapper: while a match runs a width-dependent game (`width_game`, asked
// only once a width is agreed) and
// a width is agreed, the outermost wrapper presents the agreed width to `own` and restores the
// game's own afterwards, also when `own` leaves by an exception; nested wrappers touch nothing.
void Wrapped(X86Context& context, uint8_t* guest_base, X86Func own, bool (*width_game)());

} // namespace screenwidth
