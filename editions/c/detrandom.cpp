/*
 * Makes the game's random draws repeatable while switched on, by computing each from a seed, a
 * salt, a key and a running count. KeyWrapper surrounds six game functions and keeps the outermost
 * one's return address as the thread's key. RandomHook, in place of the game's random function,
 * asks Next for a value and runs the game's own function when there is none. Next answers only
 * inside a wrapper and on the thread that called Begin, so its use of the count table needs no
 * lock. The same seed, salt and sequence of draws per key give the same numbers.
 */
#include "editions/c/detrandom.h"

#include <array>
#include <atomic>
#include <thread>

#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/shell/game_code.h"

namespace detrandom {

namespace {

constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr uint32_t SLOT_MULTIPLIER = 433;
// Works as a wrap-around mask only while TABLE_SLOTS is a power of two.
constexpr uint32_t SLOT_MASK = TABLE_SLOTS - 1;

// The SplitMix64 finaliser. Each step can be undone, so different inputs always give different
// 64-bit results.
uint64_t finalise(uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

struct Entry {
    uint32_t key;
    uint32_t generation;
    uint32_t count;
};

struct Numbers {
    std::atomic<bool> on{false};
    uint32_t seed = 0;
    uint32_t salt = 0;
    std::atomic<std::thread::id> seeder;
    // Entries start at generation 0, which is never current.
    uint32_t generation = 1;
    std::array<Entry, TABLE_SLOTS> table{};
};

Numbers& numbers() {
    static Numbers state;
    return state;
}

thread_local uint32_t t_depth = 0;
thread_local uint32_t t_key = 0;

// Leaves the wrapper depth as it found it, however the game's function ends.
class Nesting {
public:
    explicit Nesting(uint32_t return_address) {
        // Only the outermost wrapper sets the key; a wrapped function called from another one
        // draws under the outer key.
        if (t_depth++ == 0) {
            t_key = return_address;
        }
    }
    ~Nesting() { --t_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

uint32_t firstSlot(uint32_t key) {
    return (key * SLOT_MULTIPLIER) & SLOT_MASK;
}

} // namespace

void Begin(uint32_t seed, int32_t salt) {
    Numbers& n = numbers();
    n.seeder.store(std::this_thread::get_id());
    n.seed = seed;
    // Empties the table without touching it: entries of an older generation count as free.
    ++n.generation;
    n.salt = static_cast<uint32_t>(salt);
    // Stored last, with release, so a thread that sees the flag through the acquire load also sees
    // the new seed and salt.
    n.on.store(true, std::memory_order_release);
}

void End() {
    Numbers& n = numbers();
    n.on.store(false, std::memory_order_release);
    ++n.generation;
}

bool Active() {
    return numbers().on.load(std::memory_order_acquire);
}

// Depends on its arguments alone. The seed and salt are mixed first, then the key and count, and
// the low 32 bits are returned.
uint32_t Value(uint32_t seed, uint32_t salt, uint32_t key, uint32_t count) {
    const uint64_t a = finalise(((uint64_t{seed} << 32) ^ (uint64_t{salt} * 2)) + GOLDEN);
    const uint64_t b = finalise((a ^ (uint64_t{key} << 20) ^ count) + GOLDEN);
    return static_cast<uint32_t>(b);
}

uint32_t TakeCount(uint32_t key) {
    Numbers& n = numbers();
    uint32_t slot = firstSlot(key);
    for (uint32_t probe = 0; probe < TABLE_SLOTS; ++probe, slot = (slot + 1) & SLOT_MASK) {
        Entry& entry = n.table[slot];
        // A free slot ends the search: the key takes it with count 1 and this draw is number 0.
        // The next draws with that key return 1, then 2.
        if (entry.generation != n.generation) {
            entry = {key, n.generation, 1};
            return 0;
        }
        if (entry.key == key) {
            return entry.count++;
        }
    }
    // Reached when every slot holds another key of this generation.
    return 0;
}

int32_t SlotOf(uint32_t key) {
    const Numbers& n = numbers();
    uint32_t slot = firstSlot(key);
    for (uint32_t probe = 0; probe < TABLE_SLOTS; ++probe, slot = (slot + 1) & SLOT_MASK) {
        const Entry& entry = n.table[slot];
        // TakeCount would have put the key in this free slot, so it cannot lie further on.
        if (entry.generation != n.generation) {
            return -1;
        }
        if (entry.key == key) {
            return static_cast<int32_t>(slot);
        }
    }
    return -1;
}

bool Next(uint32_t& value) {
    Numbers& n = numbers();
    if (!n.on.load(std::memory_order_acquire) || t_depth == 0 ||
        n.seeder.load() != std::this_thread::get_id()) {
        return false;
    }
    value = Value(n.seed, n.salt, t_key, TakeCount(t_key));
    return true;
}

uint32_t Depth() {
    return t_depth;
}

uint32_t ThreadKey() {
    return t_key;
}

void RandomHook(X86Context& context, uint8_t* guest_base, X86Func own) {
    uint32_t value = 0;
    if (Next(value)) {
        // Answers in place of the game's function, which does not run for this draw.
        guest::Return(context, value, 0);
        return;
    }
    own(context, guest_base);
}

void KeyWrapper(X86Context& context, uint8_t* guest_base, X86Func own) {
    // On entry the stack pointer points at the return address, so it must be read before the
    // game's function runs and moves the stack.
    const Nesting nesting(guest::ReadOr<uint32_t>(context.esp));
    own(context, guest_base);
}

} // namespace detrandom

extern "C" {

// The game's random function.
void sub_001D6280(X86Context& context, uint8_t* guest_base) {
    detrandom::RandomHook(context, guest_base, OWN_FUNCTION(001D6280));
}

// The six game functions inside which the random function draws deterministically.
void sub_002591C0(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(002591C0));
}
void sub_002591D0(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(002591D0));
}
void sub_00259260(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(00259260));
}
void sub_00259280(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(00259280));
}
void sub_002592E0(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(002592E0));
}
void sub_00259300(X86Context& context, uint8_t* guest_base) {
    detrandom::KeyWrapper(context, guest_base, OWN_FUNCTION(00259300));
}

} // extern "C"
