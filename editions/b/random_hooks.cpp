// Edition B's key wrapper for the deterministic random numbers: the outermost call of the wrapped
// game function names the calling thread's key while it runs. The edition hooks none of its
// random functions, so no draw reads that key yet.

#include "runtime/shell/game_code.h"
#include "runtime/training/detrandom/detrandom.h"

extern "C" {

void sub_001308B0(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(001308B0));
}

} // extern "C"
