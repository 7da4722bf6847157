// Edition C's start-up wiring and its smaller hooks: the guest ranges rollback leaves alone, and
// the game function whose results the netplay session counts.

#include <cstdint>

#include "runtime/netplay/netplay.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/shell/game_code.h"

namespace {

struct Untracked {
    uint32_t address;
    uint32_t bytes;
};
constexpr Untracked UNTRACKED[] = {{0x004298A8, 76}, {0x0071F700, 20}};

const bool WIRED = [] {
    for (const Untracked& range : UNTRACKED) {
        rollback::Exclude(range.address, range.bytes);
    }
    return true;
}();

} // namespace

extern "C" {

// A draw the deterministic numbers do not cover: the session counts it and keeps its value for
// the check records.
void sub_0039C6B8(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(0039C6B8);
    own(context, guest_base);
    netplay::NoteCrtRandom(context.eax);
}

} // extern "C"
