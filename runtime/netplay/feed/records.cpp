// A watcher's reading of the feed's records: picks, meeting points, inputs, checks and leave
// marks of both players, each taken only for the match it belongs to.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "runtime/netplay/feed/feed.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"

namespace netplay {

namespace {

// Goes through memcpy because the words sit at unaligned offsets such as 9 and 13. The caller must
// already know that at + 4 lies within the record.
uint32_t word(const uint8_t* bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + at, 4);
    return value;
}

bool inMatch(const Session& s) {
    return s.phase == PHASE_LOCKSTEP || s.phase == PHASE_ROLLBACK;
}

// Byte 8 holds the count and the words follow from byte 9. The loop stops at the count, at
// MAX_PICKS or at the last word that fits whole: with a length of 17, i = 0 and i = 1 pass (13 and
// 17) and i = 2 fails (21), so two words are taken.
void takePicks(WatchPlayer& player, int number, const uint8_t* bytes, size_t length,
               uint16_t match) {
    const size_t n = std::min<size_t>(bytes[8], MAX_PICKS);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < n && 13 + 4 * i <= length; ++i) {
        words.push_back(word(bytes, 9 + 4 * i));
    }
    std::lock_guard guard(picks().lock);
    // Picks are replaced by each record, but only the change from none to some is logged, so
    // repeated records do not fill the log.
    const bool had = !player.picks.empty();
    player.picks = std::move(words);
    if (!had && !player.picks.empty()) {
        logMessage(1, "netplay: P%d picked %08X (match %u)", number, player.picks[0], match);
    }
}

void takeMeetingPoint(WatchPlayer& player, int number, const uint8_t* bytes, size_t length) {
    std::lock_guard guard(picks().lock);
    if (!player.meeting_point) {
        logMessage(1, "netplay: P%d's game is at the meeting point", number);
    }
    player.meeting_point = true;
    player.nonce = word(bytes, 8);
    player.setup.clear();
    const size_t n = bytes[12];
    for (size_t i = 0; i < n && 17 + 4 * i <= length; ++i) {
        player.setup.push_back(word(bytes, 13 + 4 * i));
    }
}

// The caller must have checked for at least 13 bytes, since length - 13 is unsigned and would
// wrap. The count byte is capped by the number of whole 8-byte inputs present.
void takeInputs(WatchPlayer& player, const Session& s, const uint8_t* bytes, size_t length) {
    const uint32_t first = word(bytes, 8);
    const size_t count = bytes[12];
    const size_t present = (length - 13) / 8;
    const uint64_t limit = uint64_t{s.current} + FEED_FRAMES_AHEAD;
    for (size_t j = 0; j < count && j < present; ++j) {
        const uint64_t frame = uint64_t{first} + j;
        if (frame > limit) {
            break;
        }
        // emplace keeps the input already stored for a frame, so frames sent a second time change
        // nothing.
        player.inputs.emplace(static_cast<uint32_t>(frame),
                              InputRecord{word(bytes, 13 + 8 * j), word(bytes, 17 + 8 * j)});
    }
    // Moves past every frame now held without a gap. With 0 to 4 stored, a record of 7 to 9 leaves
    // it at 5; once 5 and 6 come it goes on to 10.
    while (player.first_missing != 0xFFFFFFFF && player.inputs.count(player.first_missing)) {
        ++player.first_missing;
    }
}

// The frames of inputs and checks beyond the current one + FEED_FRAMES_AHEAD are dropped; a late
// watcher's backlog reaches that far, so such a record waits to be taken instead.
bool beyondReach(const uint8_t* bytes, size_t length) {
    MessageHeader header;
    if (!ReadHeader(bytes, length, header)) {
        return false;
    }
    const Session& s = session();
    const uint16_t expected = inMatch(s) ? s.match : static_cast<uint16_t>(s.match + 1);
    const uint64_t reach = uint64_t{s.current} + FEED_FRAMES_AHEAD;
    // A record of another match is not held back: it goes to the dispatcher, which drops it, so it
    // cannot block the records behind it.
    if (header.match != expected) {
        return false;
    }
    if (header.type == FEED_INPUTS && length >= 13) {
        // Compares the last frame carried. With the current frame at 100 the reach is 216100: 51
        // frames from 216050 end exactly there and are taken, while 52 must wait.
        const size_t frames = std::min<size_t>(bytes[12], (length - 13) / 8);
        return frames > 0 && uint64_t{word(bytes, 8)} + frames - 1 > reach;
    }
    return header.type == FEED_CHECK && length >= 21 && uint64_t{word(bytes, 8)} > reach;
}

} // namespace

size_t TakeFeedRecords(std::vector<uint8_t>& input) {
    size_t at = 0;
    size_t taken = 0;
    while (input.size() - at >= 2) {
        const size_t length = size_t{input[at]} | size_t{input[at + 1]} << 8;
        if (input.size() - at - 2 < length || beyondReach(input.data() + at + 2, length)) {
            break;
        }
        DispatchFeedRecord(input.data() + at + 2, length);
        at += 2 + length;
        ++taken;
    }
    // Erased once after the loop, so the bytes left over are moved only once however many records
    // were taken.
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
    return taken;
}

void DispatchFeedRecord(const uint8_t* bytes, size_t length) {
    MessageHeader header;
    if (!ReadHeader(bytes, length, header)) {
        return;
    }
    Session& s = session();
    const int number = header.side == 0 ? 1 : 2;
    WatchPlayer& player = feedLink().players[number - 1];
    const bool in_match = inMatch(s);
    const uint16_t expected = in_match ? s.match : static_cast<uint16_t>(s.match + 1);
    switch (header.type) {
    case 5:
        // s.match goes up only when a match starts, so picks and meeting points still carry the
        // old number, while inputs, checks and leave marks carry the new one.
        if (length >= 9 && header.match == s.match && !in_match) {
            takePicks(player, number, bytes, length, header.match);
        }
        break;
    case 6:
        if (length >= 13 && header.match == s.match && !in_match) {
            takeMeetingPoint(player, number, bytes, length);
        }
        break;
    case FEED_INPUTS:
        if (length >= 13 && header.match == expected) {
            takeInputs(player, s, bytes, length);
        }
        break;
    case FEED_CHECK:
        if (length >= 21 && header.match == expected) {
            const uint32_t frame = word(bytes, 8);
            if (uint64_t{frame} <= uint64_t{s.current} + FEED_FRAMES_AHEAD) {
                s.peer_checks[frame] = {frame, word(bytes, 12), word(bytes, 16), bytes[20] != 0};
            }
        }
        break;
    case FEED_LEAVE:
        // The first leave mark of a player stands; a later one for the same match is ignored.
        if (length >= 13 && header.match == expected && !player.left) {
            player.left = true;
            player.left_frame = word(bytes, 8);
            player.left_before_end = bytes[12] != 0;
            logMessage(1, "netplay: P%d's game left the match at frame %u%s", number,
                       player.left_frame, player.left_before_end ? " before its end" : "");
        }
        break;
    default:
        break;
    }
}

void ResetWatchPlayers() {
    std::lock_guard guard(picks().lock);
    for (WatchPlayer& player : feedLink().players) {
        player = WatchPlayer{};
    }
}

// On entry count is the room in words, on success the number copied. Three picks with room for two
// give the first two; on false both are left untouched.
bool GetWatchedPicks(int side, uint32_t* words, size_t& count) {
    std::lock_guard guard(picks().lock);
    const WatchPlayer& player = feedLink().players[side == 0 ? 0 : 1];
    if (player.picks.empty()) {
        return false;
    }
    count = std::min(count, player.picks.size());
    std::copy_n(player.picks.begin(), count, words);
    return true;
}

} // namespace netplay
