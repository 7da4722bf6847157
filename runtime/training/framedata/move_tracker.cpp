/*
 * Turns one pair of fighter samples per frame into concluded move results. Observe compares the
 * new pair with the stored one to find a move's start, contact and recovery, collects active
 * frames through addActive, and calls conclude once the outcome is known or a new move cuts the
 * old one short. clearMove then empties the state for the next move. Frames must arrive one by
 * one: a skipped or repeated number discards the move in progress, and measuring resumes from the
 * sample stored then.
 */
#include "runtime/training/framedata/move_tracker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace framedata {

namespace {

// Active text: runs are listed while the text is shorter than this.
constexpr size_t ACTIVE_TEXT_LISTED_CHARS = 36;
// A move that concluded nothing this long after its start is dropped.
constexpr uint32_t MOVE_LIMIT_FRAMES = 300;
// Frames a whiff waits after recovery for a guard frame.
constexpr uint32_t WHIFF_WAIT_FRAMES = 30;

void setText(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

} // namespace

const char* ContactWord(int32_t kind) {
    return kind == 1 ? "On hit" : kind == 2 ? "On block" : "Whiff";
}

// Leaves the previous samples, prevFrame and attackFrame alone, since Observe still needs them
// right after a move is dropped.
void MoveTracker::clearMove() {
    MoveState& s = m_state;
    s.measuring = false;
    s.start = 0;
    std::fill(std::begin(s.runs), std::end(s.runs), ActiveRun{});
    s.runCount = 0;
    s.contactKind = 0;
    s.contactFrame = 0;
    s.contactCount = 0;
    s.recoveredAt = 0;
    s.guardAt = 0;
    s.defenderFreeAt = 0;
}

// A frame touching the last run extends it: after a run ending at 12, frame 13 joins it and 14
// opens a new one.
void MoveTracker::addActive(uint32_t frame) {
    MoveState& s = m_state;
    if (s.runCount > 0 && frame <= s.runs[s.runCount - 1].last + 1) {
        ActiveRun& run = s.runs[s.runCount - 1];
        run.last = std::max(run.last, frame);
    } else if (s.runCount == MAX_ACTIVE_RUNS) {
        // With every slot taken, the last run is stretched over the gap, so the move's final
        // active frame stays right.
        s.runs[MAX_ACTIVE_RUNS - 1].last = frame;
    } else {
        s.runs[s.runCount++] = {frame, frame};
    }
}

int MoveTracker::Observe(const FighterSample& a, const FighterSample& d, uint32_t t,
                         const TrackerRules& rules, Concluded (&reports)[2]) {
    MoveState& s = m_state;
    int reported = 0;
    const uint32_t f = t - 1;
    if (!s.hasPrev || t != s.prevFrame + 1) {
        clearMove();
    } else {
        // A fresh contact by the defender means the attacker was struck, so its loss of control is
        // not a move start.
        const bool defender_contact = d.contact != 0 && d.contact != s.prevDefender.contact;
        if (s.prevAttacker.canAct && !a.canAct && !defender_contact) {
            if (s.measuring &&
                (s.recoveredAt != 0 || (s.contactKind != 0 && s.defenderFreeAt == 0))) {
                // The defender has not recovered since the last contact, so conclude can give only
                // a lower bound.
                const bool still_stunned = s.contactKind != 0 && s.defenderFreeAt == 0;
                if (s.runCount != 0 || s.contactKind != 0) {
                    reports[reported++] = conclude(still_stunned, f);
                }
            }
            clearMove();
            s.measuring = true;
            s.start = f;
        }
        if (s.measuring && defender_contact) {
            clearMove();
        } else if (s.measuring) {
            // The attack routine's mark is matched against the previous frame, and f is added
            // before t so that runs grow in ascending order.
            const bool attack_routine = s.attackFrame[0] == f;
            if (attack_routine) {
                addActive(f);
            }
            if (a.hitActive) {
                addActive(t);
            }
            if (a.contact != 0 && a.contact != s.prevAttacker.contact) {
                // One hit among several contacts marks the whole move as a hit, even if a later
                // contact is blocked.
                s.contactKind = a.contact == 1 || s.contactKind == 1 ? 1 : 2;
                s.contactFrame = f;
                ++s.contactCount;
                // Advantage counts from the last contact, so an earlier recovery of the defender
                // is forgotten.
                s.defenderFreeAt = 0;
            }
            if (s.recoveredAt == 0 && t > s.start) {
                s.recoveredAt = a.canAct ? t : a.canActNext ? t + 1 : 0;
            }
            // Being able to guard before or between active frames is not recovery, so each active
            // frame discards the guard frame found so far.
            if (attack_routine || a.hitActive) {
                s.guardAt = 0;
            } else if (s.guardAt == 0 && t > s.start && a.canGuard) {
                const FighterSample& p = s.prevAttacker;
                const bool earlier = rules.refineGuard && rules.attackerSide == 0 && f > s.start &&
                                     !p.canGuard && p.guardFlag && !p.hitActive;
                s.guardAt = earlier ? f : t;
            }
            if (s.contactKind != 0 && s.defenderFreeAt == 0 && t > s.contactFrame) {
                s.defenderFreeAt = d.canAct ? t : d.canActNext ? t + 1 : 0;
            }
            bool ready = true;
            // Without a guard frame, a move recovered at frame 120 is held until frame 150,
            // leaving time for one to appear.
            if (rules.waitAfterRecovery && s.guardAt == 0) {
                ready = s.recoveredAt != 0 && t >= s.recoveredAt + WHIFF_WAIT_FRAMES;
            }
            if (s.recoveredAt != 0) {
                if ((s.contactKind == 0 || s.defenderFreeAt != 0) && ready) {
                    if (s.runCount != 0 || s.contactKind != 0) {
                        reports[reported++] = conclude(false, f);
                    }
                    clearMove();
                } else if ((s.contactKind == 0 && s.runCount == 0) ||
                           t - s.start > MOVE_LIMIT_FRAMES) {
                    // A move with neither active frames nor contact is dropped unreported, as is
                    // one that runs past the limit.
                    clearMove();
                }
            } else if (t - s.start > MOVE_LIMIT_FRAMES) {
                clearMove();
            }
        }
    }
    s.prevAttacker = a;
    s.prevDefender = d;
    s.prevFrame = t;
    s.hasPrev = true;
    return reported;
}

// Frames count from s.start: with start 100, active frames 104 to 106 and end 130, startup is 5,
// total 30 and recovery 23. Startup includes the first active frame.
Concluded MoveTracker::conclude(bool still_stunned, uint32_t end_frame) const {
    const MoveState& s = m_state;
    Concluded concluded;
    concluded.start = s.start;
    MoveResult& r = concluded.result;
    r.valid = 1;
    int64_t last_active = 0;
    if (s.runCount > 0) {
        const ActiveRun& first = s.runs[0];
        r.startup = static_cast<int32_t>(first.first - s.start + 1);
        last_active = std::max(s.runs[s.runCount - 1].last, first.first);
        std::snprintf(r.active, sizeof r.active, "%u", first.last - first.first + 1);
        // Gaps go in brackets: runs 10-12 and 15-18 give "3 (2) 4".
        for (uint32_t i = 1; i < s.runCount; ++i) {
            const size_t used = std::strlen(r.active);
            if (used >= ACTIVE_TEXT_LISTED_CHARS) {
                break;
            }
            const ActiveRun& run = s.runs[i];
            std::snprintf(r.active + used, sizeof r.active - used, " (%u) %u",
                          run.first - s.runs[i - 1].last - 1, run.last - run.first + 1);
        }
    } else {
        r.startup = static_cast<int32_t>(s.contactFrame - s.start + 1);
        last_active = s.contactFrame;
        setText(r.active, sizeof r.active, "1");
    }
    uint32_t end = 0;
    // The move ends at the earlier of acting and guarding; if just one is known, max picks it,
    // because the other is 0.
    if (s.recoveredAt != 0 && s.guardAt != 0) {
        end = std::min(s.recoveredAt, s.guardAt);
    } else {
        end = std::max(s.recoveredAt, s.guardAt);
    }
    if (end != 0) {
        r.total = static_cast<int32_t>(end - s.start);
        r.recovery = static_cast<int32_t>(std::max<int64_t>(0, int64_t{end} - last_active - 1));
    }
    r.contactKind = s.contactKind;
    r.hits = static_cast<int32_t>(s.contactCount);
    r.lastContact = s.contactKind != 0 ? static_cast<int32_t>(s.contactFrame - s.start + 1) : 0;
    const auto distance = [](uint32_t a, uint32_t b) {
        return static_cast<int32_t>(int64_t{a} - int64_t{b});
    };
    if (s.contactKind != 0) {
        if (end != 0 && s.defenderFreeAt != 0) {
            r.hasAdvantage = 1;
            if (s.recoveredAt == 0) {
                r.advantage = distance(s.defenderFreeAt, s.guardAt);
            } else {
                const int32_t p = distance(s.defenderFreeAt, s.recoveredAt);
                // When the defender acts first, guarding matters most and becomes the main figure.
                // Defender free at 120, guard at 121 and recovery at 124 give -1, with -4 to
                // attack as the other value.
                r.advantage = s.guardAt != 0 && p < 0 ? distance(s.defenderFreeAt, s.guardAt) : p;
                if (s.guardAt != 0 && s.guardAt != s.recoveredAt) {
                    r.hasOther = 1;
                    if (p < 0) {
                        r.other = p;
                        setText(r.otherAction, sizeof r.otherAction, "attack");
                    } else {
                        r.other = distance(s.defenderFreeAt, s.guardAt);
                        setText(r.otherAction, sizeof r.otherAction, "block");
                    }
                }
            }
        } else if (s.recoveredAt != 0 && still_stunned) {
            r.hasAdvantage = 1;
            r.atLeast = 1;
            // The defender is still stunned in end_frame, so it is free one frame later at the
            // earliest: recovery at 120 and end_frame 123 give at least +4.
            r.advantage = distance(end_frame, s.recoveredAt) + 1;
        }
    } else if (s.guardAt != 0 && s.recoveredAt != 0 && s.guardAt != s.recoveredAt) {
        // On a whiff the other value is the plain count of frames between the two options, named
        // after the later one.
        r.hasOther = 1;
        const bool attack_later = s.recoveredAt > s.guardAt;
        r.other =
            attack_later ? distance(s.recoveredAt, s.guardAt) : distance(s.guardAt, s.recoveredAt);
        setText(r.otherAction, sizeof r.otherAction, attack_later ? "attack" : "block");
    }
    return concluded;
}

} // namespace framedata
