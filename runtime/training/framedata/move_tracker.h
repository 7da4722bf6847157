#pragma once

// The move measurement: fed one attacker and one defender sample per game frame, it finds where a
// move starts, its active runs, its contact, when both fighters can act again, and concludes it as
// a MoveResult. Plain state, copied whole into the rollback checkpoints.

#include <cstdint>
#include <type_traits>

#include "runtime/training/framedata/framedata.h"

namespace framedata {

inline constexpr uint32_t MAX_ACTIVE_RUNS = 6;
inline constexpr size_t ACTIVE_TEXT_CHARS = 48;
inline constexpr size_t NAME_CHARS = 32;

// The last reported move, as the window shows it.
struct MoveResult {
    uint8_t valid = 0;
    int32_t startup = 0;
    int32_t recovery = 0;
    int32_t total = 0;
    char active[ACTIVE_TEXT_CHARS] = {};
    int32_t contactKind = 0; // 0 whiff, 1 hit, 2 block
    int32_t hits = 0;
    int32_t lastContact = 0;
    uint8_t hasAdvantage = 0;
    uint8_t atLeast = 0; // the defender was still stunned: the advantage is a lower bound
    int32_t advantage = 0;
    uint8_t hasOther = 0;
    char otherAction[8] = {}; // "block" or "attack"
    int32_t other = 0;
    char name[NAME_CHARS] = {};
};

struct ActiveRun {
    uint32_t first = 0;
    uint32_t last = 0;
};

// Everything a checkpoint keeps; trivially copyable.
struct MoveState {
    bool hasPrev = false;
    uint32_t prevFrame = 0;
    FighterSample prevAttacker;
    FighterSample prevDefender;
    bool measuring = false;
    uint32_t start = 0; // the last frame the attacker could act before the move
    ActiveRun runs[MAX_ACTIVE_RUNS];
    uint32_t runCount = 0;
    int32_t contactKind = 0;
    uint32_t contactFrame = 0;
    uint32_t contactCount = 0;
    uint32_t recoveredAt = 0;    // first frame the attacker can act again
    uint32_t guardAt = 0;        // first frame it could guard
    uint32_t defenderFreeAt = 0; // first frame the defender can act after the last contact
    // The frame the edition last saw each side's attack routine run; the attacker's first.
    uint32_t attackFrame[2] = {};
};
static_assert(std::is_trivially_copyable_v<MoveState>);

// A concluded move and the frame it started from.
struct Concluded {
    MoveResult result;
    uint32_t start = 0;
};

struct TrackerRules {
    bool waitAfterRecovery = false;
    bool refineGuard = false;
    int32_t attackerSide = 0;
};

class MoveTracker {
public:
    // Observes frame t; returns how many moves it concluded (0 to 2: an old move reported as a new
    // one begins, and the new one), written to `reports` without names.
    int Observe(const FighterSample& attacker, const FighterSample& defender, uint32_t t,
                const TrackerRules& rules, Concluded (&reports)[2]);
    // Forgets the move and the previous frame (the attack frames too).
    void Clear() { m_state = {}; }
    MoveState& State() { return m_state; }

private:
    void clearMove();
    void addActive(uint32_t frame);
    Concluded conclude(bool still_stunned, uint32_t end_frame) const;

    MoveState m_state;
};

// "On hit", "On block" or "Whiff".
const char* ContactWord(int32_t kind);

} // namespace framedata
