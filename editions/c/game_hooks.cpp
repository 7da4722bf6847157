// Edition C's start-up wiring: the guest ranges rollback leaves alone.

#include <cstdint>

#include "runtime/netplay/rollback/rollback.h"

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
