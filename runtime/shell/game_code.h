#pragma once

// The loaded game-code library: its tables, looked up by guest address from any thread. The
// tables are bound once before any guest code runs and read-only afterwards.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/shell/x86_context.h"

namespace gamecode {

struct Tables {
    const X86FuncMapping* mappings = nullptr;
    size_t mapping_count = 0;
    const X86FuncMapping* continuations = nullptr;
    size_t continuation_count = 0;
    uint32_t code_base = 0;
    uint32_t code_end = 0;
    uint32_t entry_point = 0;
};

// Counts a table ended by {0, nullptr}; false with a reason when an entry has no function or the
// addresses do not rise strictly, or no end is found within `limit` entries.
bool ValidateTable(const X86FuncMapping* table, size_t limit, size_t& count, std::string& error);

// Loads `<folder>/<code name>.so`, checks and binds its tables; false with the reason.
bool Load(const std::filesystem::path& library, std::string& error);

// Binds tables directly (tests and benchmarks); the caller keeps them alive.
void Install(const Tables& tables);
const Tables& Current();

// A continuation inside translated code, or null.
X86Func LookupContinuation(uint32_t address);

// Slots an indirect call reads on average to find an installed function (1 when none collide).
double IndexMeanProbes();

// The loaded library's own export of `name`, or null.
void* LibrarySymbol(const char* name);

} // namespace gamecode

// The translated function for a guest address, or null when the library has none.
X86Func lookupGuestFunction(uint32_t address);

// True when the address lies inside the translated game code.
bool isGuestCode(uint32_t address);

// The title's own routine behind a replaced hook: the library exports the translated routine of
// a replaced guest function under the hook's name prefixed by "__imp_" ("__imp_sub_001E6B9D" for
// the hook sub_001E6B9D). Null when the library has no such export.
X86Func titleRoutine(const char* hook_name);
X86Func titleRoutine(uint32_t guest_address);

// The game's own function behind one of an edition's hooks: the game-code library's "__imp_"
// export of the hook's address, looked up once per hook. A library without it traps at the
// first call. Needs `context` and `guest_base` in scope.
#define OWN_FUNCTION(address)                                                                      \
    [&]() -> X86Func {                                                                             \
        static const X86Func own = titleRoutine(0x##address##u);                                   \
        if (!own) {                                                                                \
            x86_trap(context, guest_base, 0x##address##u);                                         \
        }                                                                                          \
        return own;                                                                                \
    }()

// A host function callable from guest code at a pseudo address 0xFD000000 + 4 i; 0 when full.
uint32_t registerHostCallback(X86Func callback);
X86Func hostCallback(uint32_t pseudo_address);
