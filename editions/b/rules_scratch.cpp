// The rule fixes' guest scratch, the effective hits read from it, and their capped log lines.

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "editions/b/fighters.h"
#include "editions/b/rules.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/journal.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/log.h"

namespace rules {

namespace {

// Keeps the small guest block that the rule fixes share, works out a defender's effective hits
// from it, and limits how many log lines each kind of message may write. Scratch allocates the
// block on first use and returns the same address afterwards; the word accessors take that
// address, so callers get it first and check it for 0.
constexpr uint32_t SCRATCH_BYTES = SCRATCH_WORDS * 4;
constexpr uint32_t RULE_LINES = 200;
constexpr uint32_t STRING_HIT_LINES = 16;
constexpr uint32_t PUDDLE_BLOCK_LINES = 8;

// Host memory, outside rollback: only Scratch and ResetForTests write it.
uint32_t g_scratch = 0;

// Separate counts, so a flood of one kind of line cannot use up another's share.
struct LineCounts {
    std::atomic<uint32_t> rules{0};
    std::atomic<uint32_t> string_hits{0};
    std::atomic<uint32_t> puddle_blocks{0};
};
LineCounts g_lines;

__attribute__((format(printf, 3, 0))) void logCapped(std::atomic<uint32_t>& count, uint32_t limit,
                                                     const char* format, va_list args) {
    // Checked before formatting, so lines past the limit cost little.
    if (!firstFew(count, limit)) {
        return;
    }
    // Longer messages are cut to 255 characters.
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    logMessage(4, "%s", text);
}

} // namespace

uint32_t Scratch() {
    if (g_scratch != 0) {
        return g_scratch;
    }
    uint32_t block = 0;
    {
        // Journaling is off for the allocation alone; the block is zeroed after this scope ends.
        const journal::Unjournaled off;
        block = memory::AllocateContiguous(SCRATCH_BYTES, 0, 0xFFFFFFFF, 16);
    }
    if (block == 0 || !guest::FillBytes(block, 0, SCRATCH_BYTES)) {
        LOG_FIRST_FEW(1, 3,
                      "rules: no guest memory for the rules scratch; the fixes that keep "
                      "combo state are off");
        // The address stays 0, so the next call tries again.
        return 0;
    }
    g_scratch = block;
    return block;
}

// Does no range check: the scratch must not be 0 and the word must be below SCRATCH_WORDS.
uint32_t ScratchWordAt(uint32_t scratch, uint32_t word) {
    return guest::ReadOr<uint32_t>(scratch + 4 * word);
}

void SetScratchWordAt(uint32_t scratch, uint32_t word, uint32_t value) {
    guest::Write(scratch + 4 * word, value);
}

uint32_t EffectiveHits(uint32_t defender) {
    using namespace edition_b;
    uint32_t hits = FighterWord(defender, fighter::HITS);
    const uint32_t scratch = Scratch();
    const int player = PlayerOf(defender);
    if (scratch != 0 && player >= 0) {
        const uint32_t carried = ScratchWordAt(scratch, CARRIED_HITS + player);
        const uint32_t seen = ScratchWordAt(scratch, SEEN_HITS + player);
        // Hits since the last seen count are added to the carried ones: carried 5, seen 2 and a
        // count of 4 give 7. A count below the seen one has started over and adds nothing, so a
        // count of 1 gives 5.
        hits = std::max(hits, carried + (hits >= seen ? hits - seen : 0));
    }
    if (hits == 0 && FighterWord(defender, fighter::STATE) == fighter::SLIPPING) {
        return 1;
    }
    return hits;
}

void LogRule(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logCapped(g_lines.rules, RULE_LINES, format, args);
    va_end(args);
}

void LogStringHit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logCapped(g_lines.string_hits, STRING_HIT_LINES, format, args);
    va_end(args);
}

void LogPuddleBlock(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logCapped(g_lines.puddle_blocks, PUDDLE_BLOCK_LINES, format, args);
    va_end(args);
}

void ResetForTests() {
    if (g_scratch != 0) {
        memory::FreeContiguous(g_scratch);
        // Without this, Scratch would go on handing out the freed block.
        g_scratch = 0;
    }
    g_lines.rules = 0;
    g_lines.string_hits = 0;
    g_lines.puddle_blocks = 0;
}

} // namespace rules
