// Match tracking: the status lines of a match's begin and end, the deferred park, the hang
// watchdog and the pad block.

#include <cinttypes>

#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/link_state.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/log.h"
#include "runtime/training/frame_hooks.h"

namespace launcher_link {

namespace {

constexpr int64_t SECOND_NS = 1'000'000'000;
// How long play must have stopped before a deferred park goes through.
constexpr int64_t END_PLAYED_NS = 2 * SECOND_NS;
// How long the frame counter may stand still in an online match before the watchdog reports it.
constexpr int64_t STALL_NS = 10 * SECOND_NS;

// True in the two states where the session runs match frames, with or without rollback.
bool playing(uint32_t netplay_state) {
    return netplay_state == netplay::STATE_LOCKSTEP || netplay_state == netplay::STATE_ROLLBACK;
}

// Runs once for each start or rematch: with match_begun set, StatusPass goes to resultCheck
// instead.
void begin() {
    LinkState& link = state();
    link.match_begun = true;
    SetStatus("in_match match=" + link.match_id);
}

// Sends the line for the match's end, once: end_reported stops further lines until a start or
// rematch clears it. Sparring has no winner to report, so its end is simply the session leaving
// play.
void resultCheck() {
    LinkState& link = state();
    if (link.last_start.mode == "sparring") {
        if (!link.end_reported && !playing(netplay::State())) {
            SetStatus("sparring_over match=" + link.match_id);
            link.end_reported = true;
        }
        return;
    }
    if (link.end_reported || link.match_id == "practice") {
        return;
    }
    MatchSummary summary;
    if (link.online) {
        // Without a summary from the session there is nothing to judge yet; the next pass asks
        // again.
        if (!netplay::MatchSummary(summary)) {
            return;
        }
    } else {
        GameAdapter::ReadMatchSummary(summary);
    }
    int winner = 0;
    int p1_rounds = 0;
    int p2_rounds = 0;
    const bool over = GameAdapter::ReadMatchResult(link.last_start, summary, link.rounds_to_win,
                                                   winner, p1_rounds, p2_rounds);
    // Online, an end counts only after the fight has been seen running. A result that already
    // reads as over at the first look could belong to the match before.
    if (link.online && !over) {
        link.fight_seen_running = true;
    }
    if (!over || (link.online && !link.fight_seen_running) || (winner != 1 && winner != 2)) {
        return;
    }
    // -1 stands for unknown. The character part is added only when both characters are known, so
    // the launcher gets two or none.
    int32_t characters[2] = {-1, -1};
    int64_t extras[2] = {-1, -1};
    std::string character_part;
    if (GameAdapter::ReadMatchCharacters(link.last_start, characters, extras) &&
        characters[0] >= 0 && characters[1] >= 0) {
        character_part = " p1_char=" + FormatCharacter(characters[0], extras[0]) +
                         " p2_char=" + FormatCharacter(characters[1], extras[1]);
    }
    // A full line reads like "result winner=1 p1_rounds=3 p2_rounds=1 p1_char=4 p2_char=7.2
    // match=m1".
    SetStatus("result winner=" + std::to_string(winner) +
              " p1_rounds=" + std::to_string(static_cast<uint32_t>(p1_rounds)) +
              " p2_rounds=" + std::to_string(static_cast<uint32_t>(p2_rounds)) + character_part +
              " match=" + link.match_id);
    link.end_reported = true;
}

} // namespace

// A negative extra means there is none: character 12 with extra 3 gives "12.3", with extra 0
// "12.0" and with -1 just "12".
std::string FormatCharacter(int32_t character, int64_t extra) {
    std::string text = std::to_string(character);
    if (extra >= 0) {
        text += '.';
        text += std::to_string(extra);
    }
    return text;
}

// Retries a pending status write first, then picks at most one state to report. The order matters:
// a deferred park comes before a held answer, and both come before the state of the match.
void StatusPass() {
    LinkState& link = state();
    WriteStatusFile();
    if (link.park_pending) {
        const int64_t now = NowNs();
        // Zero means the end of play has not been seen yet. The first pass that finds play stopped
        // stores its time, and the two seconds run from there.
        if (!playing(netplay::State()) && link.end_seen_ns == 0) {
            link.end_seen_ns = now;
        }
        // The deadline covers a session that keeps playing, where the first condition cannot
        // become true.
        if ((!playing(netplay::State()) && now - link.end_seen_ns >= END_PLAYED_NS) ||
            now > link.park_deadline_ns) {
            logMessage(1, "link: the match's end has played");
            ParkNow();
        }
        return;
    }
    // The last command's answer stays in the file; without this return the next "ready" would
    // replace it.
    if (link.answer_held) {
        return;
    }
    if (!link.in_match) {
        // A park the game has not yet taken at a frame start is not back at the hold point.
        if (GameAdapter::AtHoldPoint() && !link.back_to_menu) {
            SetStatus("ready");
        }
        return;
    }
    if (link.online) {
        const uint32_t session = netplay::State();
        // A desync or a lost peer is checked before the result, so it is what gets reported. On
        // later passes end_reported is set and resultCheck returns without a line.
        if (session == netplay::STATE_DESYNC && !link.end_reported) {
            SetStatus("desync frame=" + std::to_string(netplay::DesyncFrame()) +
                      " match=" + link.match_id);
            link.end_reported = true;
        } else if (session == netplay::STATE_ENDED && !link.end_reported) {
            SetStatus("disconnected match=" + link.match_id);
            link.end_reported = true;
        } else if (link.match_begun) {
            resultCheck();
        } else if (playing(session)) {
            begin();
        }
        return;
    }
    // Offline there is no session state to read. The match has begun once the game's count of
    // begun matches exceeds the baseline taken at the start or rematch.
    if (link.match_begun) {
        resultCheck();
    } else if (GameAdapter::MatchesBegun() > link.begun_baseline) {
        begin();
    }
}

// Needs to be called steadily. It restarts its clock whenever the frame counter moves, and reports
// a standstill once; the report is armed again when a check finds no match.
void Watchdog() {
    LinkState& link = state();
    const int64_t now = NowNs();
    const uint64_t frame = game::FrameCounter();
    const int64_t gap = now - link.last_check_ns;
    link.last_check_ns = now;
    // A gap of more than a second between two checks means the watchdog itself was not running, so
    // that time is not held against the game.
    if (gap > SECOND_NS || frame != link.last_frame || !link.in_match || !link.online) {
        link.last_frame = frame;
        link.last_change_ns = now;
        if (!link.in_match) {
            link.stall_reported = false;
        }
        return;
    }
    // Waiting for the other game is an expected standstill, so the ten seconds start again after
    // it.
    if (netplay::IsWaiting()) {
        link.last_frame = frame;
        link.last_change_ns = now;
        return;
    }
    if (!link.stall_reported && now - link.last_change_ns >= STALL_NS) {
        link.stall_reported = true;
        logMessage(4, "link: no frame for %lld s in match %s (frame %" PRIu64 ", netplay %d)",
                   static_cast<long long>((now - link.last_change_ns) / SECOND_NS),
                   link.match_id.c_str(), frame, static_cast<int>(netplay::State()));
        diag::DumpThreadsBecause("the game stands still");
    }
}

// Tells whether the player's pads are to be ignored. Without an active link they are never
// blocked; with one they are free only in a begun match that is not being watched, while the
// autopilot is idle.
bool PadsBlocked() {
    const LinkState& link = state();
    if (!link.active) {
        return false;
    }
    if (!link.in_match || link.watching || !link.match_begun) {
        return true;
    }
    // After the reported end the pads stay free while the session still plays, and are blocked
    // once it stops.
    if (link.end_reported) {
        return playing(netplay::State()) ? GameAdapter::AutopilotBusy() : true;
    }
    return GameAdapter::AutopilotBusy();
}

} // namespace launcher_link
