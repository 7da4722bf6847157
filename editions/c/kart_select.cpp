// Edition C's kart race select: the wanted track and both karts worked out when it begins, the
// presses that bring them up (within their press limits) and ready them, and the kart reports
// that mirror a kart chosen by hand on the other PC.

#include <cctype>
#include <cstdlib>
#include <string>

#include "editions/c/autopilot.h"
#include "editions/c/autopilot_state.h"
#include "editions/c/game_state.h"
#include "host/clock/clock.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/netplay.h"
#include "runtime/shell/log.h"

namespace autopilot {

namespace {

constexpr uint32_t FIRST_TRACK = 43;
constexpr uint32_t TRACK_CHOICES = 5;
// One second in nanoseconds, the wait between accepting the track and the first kart press.
constexpr uint64_t TRACK_SETTLE_NS = 1'000'000'000;
constexpr uint32_t READIED = 2;

bool startsWithDigit(std::string_view word) {
    return !word.empty() && std::isdigit(static_cast<unsigned char>(word.front()));
}

uint32_t decimal(std::string_view word) {
    // strtoul needs terminated text, which a string_view does not promise, hence the copy. It
    // stops at the first character that is not a digit.
    const std::string text(word);
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The part of a kart's name between its first "_" and its last ".", as a name key.
std::string kartKey(const std::string& name) {
    const size_t underscore = name.find('_');
    const size_t dot = name.rfind('.');
    // An empty key means the name lacks one of the marks or has them in the wrong order.
    // "kart_one.bin" gives the key of "one".
    if (underscore == std::string::npos || dot == std::string::npos || dot < underscore) {
        return {};
    }
    return NameKey(std::string_view(name).substr(underscore + 1, dot - underscore - 1));
}

int32_t shownKart(int player) {
    return guest::ReadOr<int32_t>(game::RACE_KARTS + game::RACE_KART_STRIDE * player, -1);
}

bool trackSettled(const c::State& own) {
    return own.track_accepted && host::clock::SteadyNs() - own.accepted_ns >= TRACK_SETTLE_NS;
}

} // namespace

// Works in both directions: it reports the kart this player readied by hand, once, then fills in
// karts still marked PEER_PICKS from the reports received. KartSelect holds such a player back
// until that mark is replaced.
void ReadyKart() {
    Request& request = Shared().request;
    c::State& own = c::Own();
    const int side = request.side;
    if (side >= 0 && side <= 1 && request.hand_pick[side] && !own.kart_sent &&
        c::SelectState(side) == READIED) {
        const int32_t kart = shownKart(side);
        if (kart >= 0 && kart < static_cast<int32_t>(c::KARTS)) {
            // The kart number is added to the low end of KART_REPORT; the receiving side checks
            // the top byte and takes the kart from the low one.
            const uint32_t report = c::KART_REPORT + static_cast<uint32_t>(kart);
            netplay::SetLocalPicks(&report, 1);
            own.kart_sent = true;
            request.characters[side] = kart;
            logMessage(4, "autopilot: this player readied kart %u", static_cast<uint32_t>(kart));
        }
    }
    for (int player = 0; player < 2; ++player) {
        // A watcher has no side of its own, so both players' karts may come from reports. A player
        // in the match skips their own side.
        if ((!request.watch && player == side) || request.characters[player] != PEER_PICKS) {
            continue;
        }
        uint32_t words[4] = {};
        size_t count = 4;
        const bool got = request.watch ? netplay::GetWatchedPicks(player, words, count)
                                       : netplay::GetPeerPicks(words, count);
        // Picks with another top byte, or a kart number outside the table, are passed over, and
        // the player stays at PEER_PICKS for the next call.
        if (!got || count == 0 || (words[0] >> 24) != (c::KART_REPORT >> 24) ||
            (words[0] & 0xFF) >= c::KARTS) {
            continue;
        }
        request.characters[player] = static_cast<int32_t>(words[0] & 0xFF);
        logMessage(4, "autopilot: P%d readied kart %d", player + 1, request.characters[player]);
    }
}

bool KnownTrack(std::string_view word) {
    if (word.empty()) {
        // No track named is fine: SetUpKartSelect then takes one by its counter.
        return true;
    }
    // The length is limited before the conversion, so the number stays below 1000. "43" to "47"
    // pass, "48" does not.
    if (word.find_first_not_of("0123456789") != std::string_view::npos || word.size() > 3) {
        return false;
    }
    const uint32_t track = decimal(word);
    return track >= FIRST_TRACK && track < FIRST_TRACK + TRACK_CHOICES;
}

namespace c {

int32_t KartByWord(std::string_view word) {
    if (word.empty() || word == "-") {
        return -1;
    }
    if (startsWithDigit(word)) {
        // A number always gives a kart, because it wraps round at KARTS; only names can fail.
        return static_cast<int32_t>(decimal(word) % KARTS);
    }
    std::string key = NameKey(word);
    const std::span<const Alias> aliases = Aliases();
    // Only the first alias is tried here, its full form replaced by the short one before the table
    // is searched.
    if (!aliases.empty() && key == aliases.front().full) {
        key = std::string(aliases.front().short_name);
    }
    // An empty key must not be searched for, since it would match the first kart whose name gives
    // no key.
    for (uint32_t kart = 0; kart < KARTS && !key.empty(); ++kart) {
        const std::string name = GuestName(Word(KART_TABLE + kart * KART_ENTRY_BYTES));
        if (kartKey(name) == key) {
            return static_cast<int32_t>(kart);
        }
    }
    return -1;
}

void SetUpKartSelect(Data& data) {
    State& own = Own();
    Request& request = data.request;
    own.track_accepted = false;
    own.track_presses = 0;
    // A named track wins. Otherwise the counter picks one of the five: 7 % 5 + 43 is track 45.
    own.wanted_track = !own.track_word.empty() ? decimal(own.track_word)
                                               : own.track_counter % TRACK_CHOICES + FIRST_TRACK;
    for (int player = 0; player < 2; ++player) {
        own.players[player].kart = {};
        own.players[player].kart_presses = 0;
        int32_t kart = KartByWord(request.words[player]);
        if (request.hand_pick[player]) {
            // A choice by hand outranks the kart named in the request. The marks left here are
            // replaced by ReadyKart once the karts are readied.
            kart = player == request.side ? ANY_CHARACTER : PEER_PICKS;
        } else if (kart < 0) {
            // With no usable name, player 1 gets kart 0 and player 2 kart 1.
            kart = player;
        }
        request.characters[player] = kart;
    }
    // Two equal karts are set apart by moving player 2 to the next, wrapping to 0. Negative marks
    // are left alone, as those karts are not known yet.
    if (request.characters[1] >= 0 && request.characters[1] == request.characters[0]) {
        request.characters[1] = (request.characters[1] + 1) % static_cast<int32_t>(KARTS);
    }
    own.kart_sent = false;
    const bool by_hand = request.hand_pick[0] || request.hand_pick[1];
    logMessage(4, "autopilot: Motor Quorl on track %u, karts %d and %d%s", own.wanted_track,
               request.characters[0], request.characters[1],
               by_hand ? " (-1 this player's choice, -2 the other player's)" : "");
}

// Called per player for one move at a time. Player 1 settles the track, both wait a second, player
// 2 joins, then each brings up a kart and confirms it. An empty move means waiting.
void KartSelect(int player, Move& move) {
    move.buttons = 0;
    move.press = 0;
    State& own = Own();
    Request& request = Shared().request;
    const uint32_t shown_track = Word(game::TRACK_WORD);
    if (!own.track_accepted) {
        if (player != 0) {
            return; // player 2 waits for the track
        }
        // Once the press limit is used up, the track on screen is accepted even if it is not the
        // wanted one.
        if (shown_track != own.wanted_track && own.track_presses < TRACK_PRESS_LIMIT) {
            move.buttons = DPAD_RIGHT;
            ++own.track_presses;
            return;
        }
        move.press = FULL_PRESS;
        own.track_accepted = true;
        // The track actually shown is kept, not the wanted one, so that a later change of it can
        // be noticed.
        own.accepted_track = shown_track;
        own.accepted_ns = host::clock::SteadyNs();
        logMessage(1, "autopilot: track %u", shown_track);
        return;
    }
    if (!trackSettled(own)) {
        return;
    }
    if (player == 0 && shown_track != own.accepted_track) {
        own.track_accepted = false; // the track is chosen again
        return;
    }
    const uint32_t state = SelectState(player);
    if (state == READIED) {
        return;
    }
    if (player == 1 && state == 0) {
        move.buttons = START; // joins
        return;
    }
    if (request.hand_pick[player] && player == request.side) {
        return;
    }
    // With a kart chosen by hand, player 1's final kart is known only once readied. Player 2
    // therefore waits for that and steps aside if both would have the same one.
    if (request.hand_pick[0] || request.hand_pick[1]) {
        if (player == 1) {
            if (SelectState(0) != READIED) {
                return;
            }
            const int32_t p1_kart = shownKart(0);
            if (request.characters[1] >= 0 && request.characters[1] == p1_kart) {
                request.characters[1] = (p1_kart + 1) % static_cast<int32_t>(KARTS);
                logMessage(4, "autopilot: P1 took kart %d: P2 takes %d", p1_kart,
                           request.characters[1]);
            }
        }
    }
    const int32_t target = request.characters[player];
    if (target == PEER_PICKS) {
        return; // the other player's kart has not come yet
    }
    Player& own_player = own.players[player];
    if (target >= 0 && target != shownKart(player)) {
        if (own_player.kart_presses < KART_PRESS_LIMIT) {
            ++own_player.kart_presses;
            move.buttons = DPAD_RIGHT;
            return;
        }
        // The count goes one past the limit here, so the message is logged once and later calls
        // fall through to the confirming press.
        if (own_player.kart_presses == KART_PRESS_LIMIT) {
            ++own_player.kart_presses;
            logMessage(3, "autopilot: P%d's kart %d never came up (on %d): readied as it is",
                       player + 1, target, shownKart(player));
        }
    }
    // Player 1 waits only for player 2 to join, not to ready, so this cannot lock up with player
    // 2's wait for player 1 above.
    if (player == 0 && SelectState(1) == 0) {
        return; // not before player 2 has joined
    }
    move.press = FULL_PRESS;
}

// Gives the side whose player may choose now, or -1. The order is the one KartSelect keeps: track
// settled, player 2 joined, and player 2 choosing only after player 1 has readied.
int32_t KartHandPickPort(const Request& request) {
    const int side = request.side;
    if (!trackSettled(Own()) || Word(game::ACTIVE_STATE_WORD) != game::KART_SELECT_STATE ||
        SelectState(1) == 0 || (side == 1 && SelectState(0) != READIED) ||
        SelectState(side) == READIED) {
        return -1;
    }
    return side;
}

} // namespace c

} // namespace autopilot
