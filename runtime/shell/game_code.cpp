/*
 * Turns a guest code address into the host function translated from it. Load opens the library,
 * checks both tables and the code range and passes them to Install, which builds a hash index over
 * the function table; lookupGuestFunction reads that index, while continuations are found by
 * binary search in their own table. Tables and index are plain globals without a lock, so Install
 * has to finish before other threads look anything up. Host callbacks live apart from the library,
 * in a fixed array of atomics that can fill while lookups run.
 */
#include "runtime/shell/game_code.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "host/dynlib/dynlib.h"
#include "runtime/shell/log.h"

namespace gamecode {

namespace {

// More entries than any translated image has; an unended table is refused rather than overrun.
constexpr size_t MAX_TABLE_ENTRIES = size_t(1) << 26;
constexpr size_t MAX_HOST_CALLBACKS = 4096;

// The library binds these against the program: naming them keeps them in every program.
[[gnu::used]] const void* const RUNTIME_EXPORTS[] = {
    reinterpret_cast<const void*>(&x86_icall),
    reinterpret_cast<const void*>(&x86_kernel),
    reinterpret_cast<const void*>(&x86_trap),
    reinterpret_cast<const void*>(&x86_resume),
    reinterpret_cast<const void*>(&x86_trace),
    reinterpret_cast<const void*>(&x86_priv),
    reinterpret_cast<const void*>(&x86_rdtsc),
    reinterpret_cast<const void*>(&x86_cpuid),
    reinterpret_cast<const void*>(&X86Context::callGuest),
    reinterpret_cast<const void*>(&x86_sin),
    reinterpret_cast<const void*>(&x86_cos),
    reinterpret_cast<const void*>(&x86_tan),
    reinterpret_cast<const void*>(&x86_atan2),
    reinterpret_cast<const void*>(&x86_exp2),
    reinterpret_cast<const void*>(&x86_log2),
};

// The two table pointers lead into the library's memory (or that of Install's caller); the entries
// are not copied here.
Tables g_tables;
void* g_library = nullptr;

// Open-addressing index of the function table: one or two cache lines per indirect call instead
// of a binary search through the whole table. Built before guest code runs, read-only after.
struct Slot {
    // A null function marks an empty slot. Address 0 could not: ValidateTable accepts it in a
    // first entry that has a function.
    uint32_t address;
    X86Func function;
};
std::vector<Slot> g_index;
size_t g_index_mask = 0;
// 64 is only a start value: shifting a 64-bit number by 64 is undefined, so slotOf may run only
// after buildIndex has set the shift. findIndexed keeps to this by testing for an empty index
// first.
unsigned g_index_shift = 64;
double g_index_mean_probes = 0;

size_t slotOf(uint32_t address) {
    // Fibonacci hashing spreads functions that lie close together; the product's top bits are
    // the well-mixed ones (its middle bits cluster for addresses a fixed stride apart).
    return static_cast<size_t>((uint64_t(address) * 0x9E3779B97F4A7C15ull) >> g_index_shift);
}

// Sizes the index to a power of two of at least twice `count`, so at least half the slots stay
// empty and each search meets an empty one. 100 functions give 256 slots, 8 bits and a shift of
// 56, which makes slotOf return 0 to 255.
void buildIndex(const X86FuncMapping* table, size_t count) {
    size_t capacity = 16;
    unsigned bits = 4;
    while (capacity < count * 2) {
        capacity <<= 1;
        ++bits;
    }
    g_index.assign(capacity, Slot{0, nullptr});
    g_index_mask = capacity - 1;
    g_index_shift = 64 - bits;
    uint64_t probes = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t at = slotOf(table[i].address);
        probes += 1;
        // On a collision the entry moves to the next free slot, wrapping at the end through the
        // mask. findIndexed must walk the same way or it would miss moved entries.
        while (g_index[at].function) {
            at = (at + 1) & g_index_mask;
            probes += 1;
        }
        g_index[at] = {table[i].address, table[i].function};
    }
    g_index_mean_probes = count != 0 ? static_cast<double>(probes) / static_cast<double>(count) : 0;
}

X86Func findIndexed(uint32_t address) {
    if (g_index.empty()) {
        return nullptr;
    }
    for (size_t at = slotOf(address);; at = (at + 1) & g_index_mask) {
        const Slot& slot = g_index[at];
        // Entries are never removed, so an empty slot proves the address absent; its null function
        // is then the right result, and one return serves hit and miss.
        if (!slot.function || slot.address == address) {
            return slot.function;
        }
    }
}

std::array<std::atomic<X86Func>, MAX_HOST_CALLBACKS> g_callbacks{};
// Goes on counting after the array is full, so it can exceed MAX_HOST_CALLBACKS and is no bound
// for the array by itself.
std::atomic<uint32_t> g_callback_count{0};

// Needs ascending addresses. lower_bound gives the first entry not below `address`, which may be a
// later one: with entries at 1000 and 1040, asking for 1010 finds 1040, and the equality test
// turns that into null.
X86Func find(const X86FuncMapping* table, size_t count, uint32_t address) {
    if (!table || count == 0) {
        return nullptr;
    }
    const X86FuncMapping* end = table + count;
    const X86FuncMapping* at =
        std::lower_bound(table, end, address, [](const X86FuncMapping& entry, uint32_t value) {
            return entry.address < value;
        });
    return at != end && at->address == address ? at->function : nullptr;
}

} // namespace

bool ValidateTable(const X86FuncMapping* table, size_t limit, size_t& count, std::string& error) {
    count = 0;
    if (!table) {
        error = "missing";
        return false;
    }
    for (size_t i = 0; i < limit; ++i) {
        const X86FuncMapping& entry = table[i];
        // Tested before the missing function, or the end entry itself would be refused. It counts
        // toward `limit` but not `count`: two functions need a limit of at least 3.
        if (entry.address == 0 && entry.function == nullptr) {
            count = i;
            return true;
        }
        if (!entry.function) {
            error = "entry " + std::to_string(i) + " has no function";
            return false;
        }
        // Equal addresses are refused too, so an address has one function at most.
        if (i > 0 && entry.address <= table[i - 1].address) {
            char text[96];
            std::snprintf(text, sizeof text, "not sorted at entry %zu (%08X after %08X)", i,
                          entry.address, table[i - 1].address);
            error = text;
            return false;
        }
    }
    error = "has no end entry";
    return false;
}

bool Load(const std::filesystem::path& library, std::string& error) {
    void* handle = host::dynlib::Open(library.string(), &error);
    if (!handle) {
        return false;
    }
    Tables tables;
    std::string why;
    const auto* mappings =
        static_cast<const X86FuncMapping*>(host::dynlib::Symbol(handle, "X86FuncMappings"));
    const auto* continuations =
        static_cast<const X86FuncMapping*>(host::dynlib::Symbol(handle, "X86Continuations"));
    const auto* code_base =
        static_cast<const uint32_t*>(host::dynlib::Symbol(handle, "X86CodeBase"));
    const auto* code_end = static_cast<const uint32_t*>(host::dynlib::Symbol(handle, "X86CodeEnd"));
    const auto* entry = static_cast<const uint32_t*>(host::dynlib::Symbol(handle, "X86EntryPoint"));
    if (!ValidateTable(mappings, MAX_TABLE_ENTRIES, tables.mapping_count, why)) {
        error = "X86FuncMappings " + why;
    } else if (!ValidateTable(continuations, MAX_TABLE_ENTRIES, tables.continuation_count, why)) {
        error = "X86Continuations " + why;
    } else if (!code_base || !code_end || !entry) {
        error = std::string("missing ") + (!code_base  ? "X86CodeBase"
                                           : !code_end ? "X86CodeEnd"
                                                       : "X86EntryPoint");
    } else if (*code_end < *code_base) {
        error = "X86CodeEnd lies below X86CodeBase";
    }
    // The text doubles as the failure flag, so `error` must be empty on entry. Tables installed
    // earlier stay in place on this path.
    if (!error.empty()) {
        host::dynlib::Close(handle);
        return false;
    }
    tables.mappings = mappings;
    tables.continuations = continuations;
    tables.code_base = *code_base;
    tables.code_end = *code_end;
    tables.entry_point = *entry;
    Install(tables);
    // The handle stays open because the installed tables and functions lie inside the library.
    g_library = handle;
    logMessage(4, "gamecode: %s: %zu functions, %zu continuations, code %08X..%08X, entry %08X",
               library.filename().c_str(), tables.mapping_count, tables.continuation_count,
               tables.code_base, tables.code_end, tables.entry_point);
    return true;
}

// Checks nothing: the caller vouches for the counts and the rising order that ValidateTable would
// have tested.
void Install(const Tables& tables) {
    g_tables = tables;
    buildIndex(tables.mappings, tables.mapping_count);
}

const Tables& Current() {
    return g_tables;
}

X86Func LookupContinuation(uint32_t address) {
    return find(g_tables.continuations, g_tables.continuation_count, address);
}

double IndexMeanProbes() {
    return g_index_mean_probes;
}

void* LibrarySymbol(const char* name) {
    return host::dynlib::Symbol(g_library, name);
}

} // namespace gamecode

X86Func lookupGuestFunction(uint32_t address) {
    return gamecode::findIndexed(address);
}

// The range is half open: code_end itself is outside, and before any tables are bound no address
// is inside.
bool isGuestCode(uint32_t address) {
    const gamecode::Tables& tables = gamecode::Current();
    return address >= tables.code_base && address < tables.code_end;
}

X86Func titleRoutine(const char* hook_name) {
    // The second spelling carries the extra underscore of 32-bit decorated names.
    for (const char* prefix : {"__imp_", "__imp__"}) {
        const std::string name = std::string(prefix) + hook_name;
        if (void* routine = gamecode::LibrarySymbol(name.c_str())) {
            return reinterpret_cast<X86Func>(routine);
        }
    }
    return nullptr;
}

X86Func titleRoutine(uint32_t guest_address) {
    char name[16];
    // Eight upper-case digits with leading zeros, as in the export names: 0x1E6B9D becomes
    // sub_001E6B9D, 12 characters plus the terminator.
    std::snprintf(name, sizeof name, "sub_%08X", guest_address);
    return titleRoutine(name);
}

uint32_t registerHostCallback(X86Func callback) {
    // The atomic add gives each caller its own index, so registering needs no lock. The third
    // callback gets the base plus 8; registering one function twice uses two addresses.
    const uint32_t index = gamecode::g_callback_count.fetch_add(1);
    if (index >= gamecode::MAX_HOST_CALLBACKS) {
        logMessage(3, "gamecode: no room for another host callback");
        return 0;
    }
    gamecode::g_callbacks[index].store(callback);
    return CALLBACK_PSEUDO_BASE + 4 * index;
}

X86Func hostCallback(uint32_t pseudo_address) {
    if (pseudo_address < CALLBACK_PSEUDO_BASE || (pseudo_address & 3) != 0) {
        return nullptr;
    }
    const uint32_t index = (pseudo_address - CALLBACK_PSEUDO_BASE) / 4;
    if (index >= gamecode::MAX_HOST_CALLBACKS || index >= gamecode::g_callback_count.load()) {
        return nullptr;
    }
    // Null is possible here for a moment, when another thread has claimed the index but not yet
    // stored its callback.
    return gamecode::g_callbacks[index].load();
}
