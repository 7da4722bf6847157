// Edition A's smaller replacements of game functions and its start-up wiring: the tag, the range
// rollback leaves alone, the main-thread capture, the arena source and test arena, zeroing of
// fresh allocations, the repair for arena lights that are gone, and the random hooks.

#include <atomic>

#include "editions/a/game_hooks.h"
#include "editions/a/game_state.h"
#include "host/signals/signals.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/detrandom/detrandom.h"
#include "runtime/training/events/test_arena.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/game_adapter.h"
#include "runtime/training/jukebox/jukebox.h"

namespace {

constexpr uint32_t UNTRACKED = 0x002F9E28;
constexpr uint32_t UNTRACKED_BYTES = 76;
constexpr uint32_t ARENA_WORD = 0x00620F38;
constexpr uint32_t ARENAS = 64;
constexpr uint32_t ARENA_LIST = 0x003E4D30;
constexpr uint32_t ARENA_CYCLE_PLACE = 0x00620F44;
constexpr uint32_t LARGEST_ZEROED = 0x3FFFFFF; // below 64 MiB
constexpr uint32_t LIGHT_LOOKUP = 0x000DF200;  // (group, kind, kind-3 index) -> light or 0
constexpr uint32_t LIGHT_STEPS = 3;

std::atomic<uint32_t> g_main_thread{0};

uint32_t thisThread() {
    return static_cast<uint32_t>(host::signals::ThreadId());
}

void captureMainThread(uint64_t) {
    if (g_main_thread.load(std::memory_order_relaxed) == 0) {
        g_main_thread.store(thisThread());
    }
}

void putTestArena(uint64_t) {
    if (!game::AtMenus()) {
        return;
    }
    const uint32_t wanted = static_cast<uint32_t>(events::TestArena());
    for (uint32_t index = 0; index < ARENAS; ++index) {
        uint32_t entry = 0;
        if (!guest::Read(ARENA_LIST + 4 * index, entry) || entry == 0xFFFFFFFF) {
            return;
        }
        if (entry == wanted) {
            guest::Write(ARENA_CYCLE_PLACE, index);
            return;
        }
    }
}

bool wordAt(uint32_t address, uint32_t& value) {
    return guest::Read(address, value);
}

// Walks the first steps of the light list the way the game's set-up does; false when a light it
// would reach is gone.
bool lightsPresent(X86Context& context, uint32_t list, uint32_t group) {
    uint32_t slot = list;
    uint32_t kind_3_found = 0;
    for (uint32_t step = 0; step < LIGHT_STEPS; ++step) {
        uint32_t entry = 0;
        if (!wordAt(slot, entry)) {
            return false;
        }
        if (entry == 0) {
            slot += 4;
            continue;
        }
        uint32_t kind = 0;
        if (!wordAt(entry, kind)) {
            return false;
        }
        if (kind == 1 || kind == 3) {
            const uint32_t args[3] = {group, kind, kind == 3 ? kind_3_found : 0};
            const uint32_t light = X86Context::callGuest(context, LIGHT_LOOKUP, args, 3);
            uint32_t ready = 0;
            if (light == 0 || !wordAt(light + 8, ready)) {
                return false;
            }
            if (ready != 0) {
                slot += 4;
                kind_3_found += kind == 3 ? 1 : 0;
            }
        } else if (kind != 2 && kind != 4 && kind != 5) {
            slot += 4;
        }
    }
    return true;
}

void noteCrtRandom(uint32_t value) {
    netplay::NoteCrtRandom(value);
}

const bool WIRED = [] {
    rollback::Exclude(UNTRACKED, UNTRACKED_BYTES);
    hooks::AddFrameStart(captureMainThread);
    jukebox::Start(edition_a::ArenaSource);
    if (events::TestArena() >= 0) {
        hooks::AddFrameStart(putTestArena);
    }
    return true;
}();

} // namespace

namespace edition_a {

int32_t ArenaSource() {
    const uint32_t arena = guest::ReadOr<uint32_t>(ARENA_WORD);
    return arena < ARENAS ? static_cast<int32_t>(arena) : -1;
}

uint32_t MainGameThread() {
    return g_main_thread.load();
}

} // namespace edition_a

const char* GameAdapter::Tag() {
    return "TQB";
}

extern "C" {

// The game's allocation (.., size): a fresh block of the main thread is zeroed, so that both
// PCs' games start from the same bytes.
void sub_001DD3B0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(001DD3B0);
    const uint32_t size = guest::Arg(context, 1);
    own(context, guest_base);
    const uint32_t block = context.eax;
    if (block != 0 && size >= 1 && size <= LARGEST_ZEROED &&
        thisThread() == g_main_thread.load(std::memory_order_relaxed)) {
        guest::FillBytes(block, 0, size);
    }
}

// (light list, light group): an area whose lights are gone keeps the lights it has.
void sub_000DEFF0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(000DEFF0);
    const uint32_t list = guest::Arg(context, 0);
    const uint32_t group = guest::Arg(context, 1);
    if (lightsPresent(context, list, group)) {
        own(context, guest_base);
        return;
    }
    LOG_FIRST_FEW(4, 4,
                  "lights: an arena area's lights left as they were (list %08X, group %08X): a "
                  "light is gone",
                  list, group);
    guest::Return(context, 0, 0);
}

// The C library's rand(): by call site.
void sub_0029B8AC(X86Context& context, uint8_t* guest_base) {
    detrandom::CallSiteRandom(context, guest_base, OWN_FUNCTION(0029B8AC), noteCrtRandom);
}

// The game's own generator: by thread key inside the four functions below.
void sub_0014BFB0(X86Context& context, uint8_t* guest_base) {
    detrandom::ThreadKeyRandom(context, guest_base, OWN_FUNCTION(0014BFB0));
}

void sub_001BC190(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(001BC190));
}
void sub_001BC1A0(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(001BC1A0));
}
void sub_001BC260(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(001BC260));
}
void sub_001BC2D0(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(001BC2D0));
}

} // extern "C"
