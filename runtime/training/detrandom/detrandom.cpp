/*
 * Replaces the game's random calls with draws computed from a seed, a salt, a key and a per-key
 * counter. Begin sets these up and makes its caller the owning thread; the hooks test
 * OnBeginningThread and fall back to the game's own function elsewhere. KeyWrapper sets a
 * thread-local key that ThreadKeyRandom draws by, while CallSiteRandom uses its own return
 * address. The counter maps have no lock, so only the owning thread may draw, Begin or End.
 */
#include "runtime/training/detrandom/detrandom.h"

#include <atomic>
#include <thread>
#include <unordered_map>

#include "runtime/kernel/guest_abi.h"

namespace detrandom {

namespace {

constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;

// SplitMix64's finaliser without its last xor with the value shifted by 31; Mix, CallSiteValue and
// ThreadKeyValue each apply that step themselves.
uint64_t mix(uint64_t value) {
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value;
}

struct Numbers {
    std::atomic<bool> active{false};
    uint32_t seed = 0;
    int32_t salt = 0;
    std::atomic<std::thread::id> owner;
    std::unordered_map<uint32_t, uint32_t> call_sites;
    std::unordered_map<uint32_t, uint32_t> thread_keys;
};

Numbers& numbers() {
    static Numbers state;
    return state;
}

thread_local uint32_t t_depth = 0;
thread_local uint32_t t_key = 0;

// Leaves the key wrapper's depth as it found it, however the game's function ends.
class Nesting {
public:
    explicit Nesting(uint32_t return_address) {
        // Only the outermost wrapper sets the key. It keeps its value after the wrapper ends, so
        // the depth, not the key, tells whether it is in force.
        if (t_depth++ == 0) {
            t_key = return_address;
        }
    }
    ~Nesting() { --t_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

} // namespace

void Begin(uint32_t seed, int32_t salt) {
    Numbers& n = numbers();
    n.active.store(false);
    n.seed = seed;
    n.salt = salt;
    n.call_sites.clear();
    n.thread_keys.clear();
    n.owner.store(std::this_thread::get_id());
    // Stored last with release order, so a thread that sees the flag set also sees the seed, salt
    // and owner written above.
    n.active.store(true, std::memory_order_release);
}

void End() {
    Numbers& n = numbers();
    n.active.store(false);
    n.call_sites.clear();
    n.thread_keys.clear();
}

bool Active() {
    return numbers().active.load(std::memory_order_acquire);
}

bool OnBeginningThread() {
    const Numbers& n = numbers();
    return n.active.load(std::memory_order_acquire) && n.owner.load() == std::this_thread::get_id();
}

uint64_t Mix(uint32_t seed, int32_t salt, uint32_t constant, uint32_t key, uint32_t counter) {
    // Widened as unsigned to avoid sign extension: a salt of -1 becomes 0x1FFFFFFFE, not a value
    // with all upper bits set.
    const uint64_t salt_twice = uint64_t{static_cast<uint32_t>(salt)} * 2;
    const uint64_t x = ((uint64_t{seed} << 32) | constant) ^ salt_twice;
    const uint64_t z = mix(x + GOLDEN);
    // The shift leaves 20 low bits for the counter, so it stays clear of the key's bits for the
    // first 1,048,576 draws of a key.
    const uint64_t y = (uint64_t{key} << 20) ^ counter ^ z ^ (z >> 31);
    return mix(y + GOLDEN);
}

uint32_t CallSiteValue(uint64_t draw) {
    // Equals bits 16 to 30 of the draw after the final xor-shift, giving 0 to 32767.
    return static_cast<uint32_t>((draw >> 47) ^ (draw >> 16)) & 0x7FFF;
}

uint32_t ThreadKeyValue(uint64_t draw) {
    return static_cast<uint32_t>((draw >> 31) ^ draw);
}

uint32_t NextCallSite(uint32_t return_address) {
    Numbers& n = numbers();
    // A key not seen since Begin starts at 0, so both PCs must make the same calls in the same
    // order to agree.
    const uint32_t counter = n.call_sites[return_address]++;
    return CallSiteValue(Mix(n.seed, n.salt, CALL_SITE_CONSTANT, return_address, counter));
}

uint32_t NextThreadKey(uint32_t key) {
    Numbers& n = numbers();
    const uint32_t counter = n.thread_keys[key]++;
    // The constant 0 keeps these draws apart from call-site draws with an equal key and counter.
    return ThreadKeyValue(Mix(n.seed, n.salt, 0, key, counter));
}

uint32_t Depth() {
    return t_depth;
}

uint32_t ThreadKey() {
    return t_key;
}

void CallSiteRandom(X86Context& context, uint8_t* guest_base, X86Func own,
                    void (*note_own)(uint32_t)) {
    if (OnBeginningThread()) {
        // At entry the stack pointer still addresses the return address, which identifies the call
        // site.
        const uint32_t site = guest::ReadOr<uint32_t>(context.esp);
        guest::Return(context, NextCallSite(site), 0);
        return;
    }
    own(context, guest_base);
    if (note_own) {
        note_own(context.eax);
    }
}

void ThreadKeyRandom(X86Context& context, uint8_t* guest_base, X86Func own) {
    if (t_depth != 0 && OnBeginningThread()) {
        guest::Return(context, NextThreadKey(t_key), 0);
        return;
    }
    own(context, guest_base);
}

void KeyWrapper(X86Context& context, uint8_t* guest_base, X86Func own) {
    // Read before the wrapped function runs, since that function moves the stack pointer when it
    // returns.
    const Nesting nesting(guest::ReadOr<uint32_t>(context.esp));
    own(context, guest_base);
}

} // namespace detrandom
