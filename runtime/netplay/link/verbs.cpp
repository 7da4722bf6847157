// The four verbs of the launcher's commands.

#include <cstdlib>

#include "runtime/netplay/link/link.h"
#include "runtime/netplay/link/link_state.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/env.h"
#include "runtime/shell/log.h"
#include "runtime/training/training_features.h"

namespace launcher_link {

namespace {

// The longest a deferred park may wait, counted from the command.
constexpr int64_t DEFERRED_PARK_LIMIT_NS = 30'000'000'000;

// A status line that answers the command: the status pass leaves it until the next command.
void answer(const std::string& line) {
    SetStatus(line);
    // Without the hold, the next StatusPass could write "ready" over the line before the launcher
    // has read it. Obey releases it.
    state().answer_held = true;
}

// Unset variables and text that does not begin with a number both give 0.
int32_t envInteger(const char* name) {
    const char* value = envValue(name);
    return value ? std::atoi(value) : 0;
}

// The order is fixed: _Exit runs no destructors and no exit handlers, so the status and the log
// must both be flushed before it.
void quit() {
    SetStatus("quitting");
    // The line is written through before the process ends, as every status is.
    WaitStatusOnDisk();
    flushLog();
    // The launcher asked for the end: nothing else is shut down.
    std::_Exit(0);
}

// Leaves the match at once, except when an online match has just reported its end. Then StatusPass
// calls ParkNow after the end has played, or at the deadline.
void park() {
    LinkState& link = state();
    if (link.in_match && link.online && link.end_reported) {
        link.park_pending = true;
        link.park_deadline_ns = NowNs() + DEFERRED_PARK_LIMIT_NS;
        // Clears the time left by an earlier park, which would otherwise make the two seconds look
        // already over.
        link.end_seen_ns = 0;
        logMessage(1, "link: park once the match's end has played");
        return;
    }
    ParkNow();
}

// Repeats the last start. The command may bring a new match id and seed; a key that is missing or
// empty keeps the old one, and everything else comes from last_start.
void rematch(const Command& command) {
    LinkState& link = state();
    if (!link.in_match) {
        answer("error no match to repeat");
        return;
    }
    const std::string match = GetKey(command, "match", "");
    if (!match.empty()) {
        link.match_id = match;
    }
    const std::string seed = GetKey(command, "seed", "");
    if (!seed.empty()) {
        link.last_start.seed = LeadingUnsigned(seed);
    }
    // With these cleared, StatusPass waits for a new begin and resultCheck may report again. The
    // baseline is read before ApplyRematch so that the match just finished does not count as the
    // new one.
    link.match_begun = false;
    link.end_reported = false;
    link.fight_seen_running = false;
    link.begun_baseline = GameAdapter::MatchesBegun();
    GameAdapter::NoteArenaChoice(link.last_start);
    GameAdapter::ApplyRematch(link.last_start);
    logMessage(1, "link: rematch, match %s", link.match_id.c_str());
}

// Builds the session's settings from the command's keys, with a default for each missing key, and
// from the NET_ variables.
netplay::Config netplayConfig(const Command& command, int32_t side, bool watching) {
    netplay::Config config;
    config.local_port =
        static_cast<uint16_t>(LeadingInteger(GetKey(command, "local_port", "7001")));
    config.peer = GetKey(command, "remote", "");
    config.side = side;
    config.delay = static_cast<int32_t>(LeadingInteger(GetKey(command, "delay", "2")));
    config.rollback = 1;
    config.loopback = config.peer.size() >= 4 && config.peer.compare(0, 4, "127.") == 0;
    if (const char* log = envValue("NET_LOG")) {
        config.log_path = NetLogPath(log, watching, side, GetKey(command, "match", "none"));
    }
    config.lag = envInteger("NET_LAG");
    config.jitter = envInteger("NET_JITTER");
    config.loss = envInteger("NET_LOSS");
    config.feed = GetKey(command, "feed", "");
    config.watch = watching;
    // Only in sparring does going back end the match.
    config.back_ends_match = GetKey(command, "mode", "quorl") == "sparring";
    // The launcher's secret of the match, else the variable's (a runtime started by hand).
    if (!watching && command.keys.count("secret") != 0) {
        config.secret = GetKey(command, "secret", "");
        config.secret_source = "the start command";
    } else if (!watching) {
        netplay::SecretFromEnvironment(config);
    }
    return config;
}

// The mode and the hold point are checked before any state changes, so a start refused there
// leaves the link as it was. After that come the session, the names, the request and last the game
// itself.
void start(const Command& command) {
    LinkState& link = state();
    const std::string mode = GetKey(command, "mode", "quorl");
    if (!GameAdapter::IsKnownMode(mode)) {
        answer("error bad command mode " + mode);
        return;
    }
    if (!GameAdapter::AtHoldPoint()) {
        answer("error not at the hold point");
        return;
    }
    const std::string p1 = GetKey(command, "p1", "");
    const std::string p2 = GetKey(command, "p2", "");
    const CharacterWord first = ParseCharacterWord(p1);
    const CharacterWord second = ParseCharacterWord(p2);
    link.rounds_to_win = RoundsToWin(GetKey(command, "rounds", "3"));
    // Practice gets its own default id, which resultCheck looks for so that no result is sent for
    // it.
    link.match_id = GetKey(command, "match", mode == "practice" ? "practice" : "none");
    // Watching needs both watch=1 and a feed; with one of them missing it is an ordinary start.
    const bool watching =
        GetKey(command, "watch", "") == "1" && !GetKey(command, "feed", "").empty();
    // Practice stays offline even when the command names a remote.
    const bool online = (!GetKey(command, "remote", "").empty() || watching) && mode != "practice";
    // The launcher counts sides from 1, the session from 0: "2" gives 1 and anything else gives 0.
    const int32_t side = GetKey(command, "side", "1") == "2" ? 1 : 0;
    link.online = online;
    if (online) {
        netplay::SetConfig(netplayConfig(command, side, watching));
    } else {
        netplay::Stop();
    }
    sparring::SetOn(online && mode == "sparring");
    // Offline, empty names and ranks replace those of an earlier online match.
    overlay::SetPlayerNames(online ? GetKey(command, "p1_name", "") : "",
                            online ? GetKey(command, "p2_name", "") : "");
    ranks::SetRanks(online ? GetKey(command, "p1_rank", "") : "",
                    online ? GetKey(command, "p2_rank", "") : "");

    StartRequest request;
    request.mode = mode;
    request.characters[0] = first.word;
    request.characters[1] = second.word;
    request.extras[0] = first.extra;
    request.extras[1] = second.extra;
    request.seed = LeadingUnsigned(GetKey(command, "seed", "0"));
    request.stage = GetKey(command, "stage", "");
    request.rounds = link.rounds_to_win;
    // The two switches have opposite defaults: traps are on unless the key is "0", ranked is off
    // unless it is "1".
    request.traps = GetKey(command, "traps", "1") != "0";
    request.ranked = GetKey(command, "ranked", "") == "1";
    request.online = online;
    request.side = side;
    request.watch = watching;
    // Kept for rematch, which changes and applies this copy, and for resultCheck, which reads its
    // mode.
    link.last_start = request;
    link.watching = watching;

    link.in_match = true;
    link.match_begun = false;
    link.end_reported = false;
    link.fight_seen_running = false;
    // Read before ApplyStart, so that a match begun by it is already above the baseline.
    link.begun_baseline = GameAdapter::MatchesBegun();
    GameAdapter::NoteArenaChoice(request);
    if (!GameAdapter::ApplyStart(request)) {
        answer("error the autopilot did not take the start");
        // The flag was set ahead of ApplyStart; it is taken back so that StatusPass does not wait
        // for a match that will not come.
        link.in_match = false;
        return;
    }
    logMessage(4, "link: start %s (%s vs %s), match %s, %s%s", mode.c_str(), p1.c_str(), p2.c_str(),
               link.match_id.c_str(),
               watching ? "watching"
               : online ? "rodado"
                        : "offline",
               request.traps ? "" : ", no death traps");
    // Not sent through answer(): the status pass must be able to replace this line with
    // "in_match".
    SetStatus("starting match=" + link.match_id);
}

} // namespace

// Ends the match at once and clears what start() had set up: the sparring switch, the session, the
// names and the ranks. It serves both a direct park and the deferred one from StatusPass.
void ParkNow() {
    LinkState& link = state();
    link.park_pending = false;
    link.in_match = false;
    link.match_begun = false;
    sparring::SetOn(false);
    netplay::Stop();
    overlay::SetPlayerNames("", "");
    ranks::SetRanks("", "");
    GameAdapter::AutopilotToMenu();
    // While this is set, StatusPass holds back "ready" even if the game still appears to be at the
    // hold point.
    link.back_to_menu = true;
}

void Obey(const Command& command) {
    // A new command releases the last answer; a verb that fails holds its own again through
    // answer().
    state().answer_held = false;
    if (command.verb == "quit") {
        quit();
    } else if (command.verb == "park") {
        park();
    } else if (command.verb == "rematch") {
        rematch(command);
    } else if (command.verb == "start") {
        start(command);
    } else {
        answer("error bad command " + command.verb);
    }
}

} // namespace launcher_link
