/*
 * Makes both sides of a netplay match run width-dependent game code with one screen width, the
 * smaller of the two. Bind supplies the guest address of the game's width word and Agree stores
 * the shared value; until both are set, Wrapped just calls the game's function. During a match it
 * writes the agreed width, runs the function and lets Restore put the old width back. Clear turns
 * the swapping off again.
 */
#include "runtime/training/screenwidth/screenwidth.h"

#include <atomic>

#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/log.h"

namespace screenwidth {

namespace {

std::atomic<uint32_t> g_width_word{0};
std::atomic<uint32_t> g_agreed{0};
// Set while a wrapper has replaced the game's word and not yet put it back.
bool g_swapped = false;

bool inMatch() {
    const uint32_t state = netplay::State();
    return state == netplay::STATE_LOCKSTEP || state == netplay::STATE_ROLLBACK;
}

// Puts the game's width back when the outermost wrapper's call ends, however it ends.
class Restore {
public:
    explicit Restore(uint32_t width) : m_width(width) {}
    ~Restore() {
        guest::Write(g_width_word.load(std::memory_order_relaxed), m_width);
        g_swapped = false;
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    uint32_t m_width;
};

} // namespace

void Bind(uint32_t width_word) {
    g_width_word.store(width_word);
}

// Gives 0 while no address is bound.
uint32_t Ours() {
    const uint32_t word = g_width_word.load(std::memory_order_relaxed);
    return word == 0 ? 0 : guest::ReadOr<uint32_t>(word);
}

void Agree(uint32_t ours, uint32_t theirs) {
    const uint32_t agreed = ours < theirs ? ours : theirs;
    g_agreed.store(agreed);
    if (ours != theirs) {
        logMessage(4, "netplay: the two screens differ (%u and %u wide): the match uses %u", ours,
                   theirs, agreed);
    }
}

void Clear() {
    g_agreed.store(0);
}

uint32_t Agreed() {
    return g_agreed.load();
}

void Wrapped(X86Context& context, uint8_t* guest_base, X86Func own, bool (*width_game)()) {
    const uint32_t agreed = g_agreed.load(std::memory_order_relaxed);
    const uint32_t word = g_width_word.load(std::memory_order_relaxed);
    // A wrapped function called from inside another finds `g_swapped` set and runs directly; the
    // outermost call alone restores the width.
    if (g_swapped || agreed == 0 || word == 0 || !inMatch() || !width_game()) {
        own(context, guest_base);
        return;
    }
    uint32_t game_width = 0;
    if (!guest::Read(word, game_width) || game_width == agreed) {
        own(context, guest_base);
        return;
    }
    guest::Write(word, agreed);
    g_swapped = true;
    // Must exist before the call below, so that its destructor also runs when the function leaves
    // by an exception.
    const Restore restore(game_width);
    own(context, guest_base);
}

} // namespace screenwidth
