// Edition B's acid arena: its acid spots moved out of reach when the arena is set up, and the
// BRUX_TEST_ACID test that keeps player 1 on the acid's trigger.

#include <cstdlib>
#include <cstring>

#include "editions/b/fighters.h"
#include "editions/b/game_state.h"
#include "editions/b/rules.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/game_code.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace {

// Wraps the acid arena's set-up function: it runs first, then the position of the first acid spot
// is noted and all four spots are moved far away. With the BRUX_TEST_ACID variable set, a frame
// hook also puts player 1 back on the noted position while a fight runs in that arena, and the
// value "keep" leaves the spots where the game put them. Everything passes through g_acid, so the
// hook does nothing until the set-up has run once.
constexpr uint32_t ACID_SPOTS = 0x00268B5C;
constexpr uint32_t ACID_SPOT_COUNT = 4;
constexpr uint32_t ACID_SPOT_BYTES = 44;
constexpr uint32_t ACID_SPOT_X = 0x00;
constexpr uint32_t ACID_SPOT_Z = 0x08;
// The X and Z offsets, and a second pair 12 bytes further on in the same 44-byte record.
constexpr uint32_t ACID_MOVED[] = {0x00, 0x08, 0x0C, 0x14};
constexpr float OUT_OF_REACH = 10000000.0f;

constexpr int32_t ACID_ARENA = 0;
constexpr uint32_t FIGHT_RUNNING_WORD = 0x0042C744;
constexpr uint32_t ACID_RUNNING_WORDS[2] = {0x0042A93C, 0x0042A938};
constexpr uint64_t TEST_LINE_FRAMES = 60;

// Game thread only.
struct AcidState {
    bool keep = false;
    // Guards x and z, which mean nothing until it is set. Once set, the first reading is kept
    // through later set-ups.
    bool noted = false;
    float x = 0;
    float z = 0;
    bool moved_logged = false;
};
AcidState g_acid;

} // namespace

namespace stages {

void ApplyAcidOption(const char* value) {
    // Only the exact text "keep" counts; a null pointer or any other value means the spots are
    // moved.
    g_acid.keep = value != nullptr && std::strcmp(value, "keep") == 0;
}

void Init() {
    const char* value = std::getenv("BRUX_TEST_ACID");
    ApplyAcidOption(value);
    // Any value of the variable adds the frame hook, so the test can run with the acid kept or
    // moved.
    if (value != nullptr) {
        hooks::AddFrameStart(AcidTest);
    }
}

void AcidTest(uint64_t frame) {
    if (arena::CurrentArena() != ACID_ARENA || !g_acid.noted ||
        guest::ReadOr<uint32_t>(FIGHT_RUNNING_WORD) == 0) {
        return;
    }
    const uint32_t player_one = guest::ReadOr<uint32_t>(edition_b::PLAYER_ONE_OBJECT);
    // The range starts at the object and ends after the 4 bytes of Z, so the object is checked
    // before either float is written.
    if (player_one != 0 && memory::IsCommitted(player_one, edition_b::fighter::Z + 4)) {
        edition_b::SetFighterFloat(player_one, edition_b::fighter::X, g_acid.x);
        edition_b::SetFighterFloat(player_one, edition_b::fighter::Z, g_acid.z);
    }
    // One line every 60 frames, so the log is not filled on each frame.
    if (frame % TEST_LINE_FRAMES == 0) {
        logMessage(4, "stages: test: player 1 on the acid's trigger, acid running %u %u",
                   guest::ReadOr<uint32_t>(ACID_RUNNING_WORDS[0]),
                   guest::ReadOr<uint32_t>(ACID_RUNNING_WORDS[1]));
    }
}

void ResetForTests() {
    g_acid = AcidState{};
}

} // namespace stages

extern "C" {

// The acid arena's set-up: its acid never reaches the fighters.
void sub_00024FF0(X86Context& context, uint8_t* guest_base) {
    const X86Func own = OWN_FUNCTION(00024FF0);
    // Has to run before the rest, which reads and then overwrites the spots it leaves behind.
    own(context, guest_base);
    // Must come before the move below, or the noted position would be 10000000. If either read
    // fails, noted stays false and the next set-up tries again.
    if (!g_acid.noted && guest::Read(ACID_SPOTS + ACID_SPOT_X, g_acid.x) &&
        guest::Read(ACID_SPOTS + ACID_SPOT_Z, g_acid.z)) {
        g_acid.noted = true;
    }
    if (g_acid.keep) {
        logMessage(4, "stages: test: Brackmire's acid as the game has it");
        return;
    }
    // Checks all 176 bytes (4 records of 44) at once, so the loop never stops with only some spots
    // moved.
    if (!memory::IsCommitted(ACID_SPOTS, ACID_SPOT_COUNT * ACID_SPOT_BYTES)) {
        return;
    }
    for (uint32_t spot = 0; spot < ACID_SPOT_COUNT; ++spot) {
        for (const uint32_t offset : ACID_MOVED) {
            // For spot 2 and offset 0x0C the address is 0x00268B5C + 88 + 12 = 0x00268BC0. The
            // constant is a float, so 4 bytes are written.
            guest::Write(ACID_SPOTS + ACID_SPOT_BYTES * spot + offset, OUT_OF_REACH);
        }
    }
    if (!g_acid.moved_logged) {
        g_acid.moved_logged = true;
        logMessage(4, "stages: Brackmire's acid spots are out of reach: the acid never sprays");
    }
}

} // extern "C"
