// The sync check: a record of every frame, the hashes of every 30th frame sent to the peer once
// final, and the comparison with the peer's hashes; the first difference is the match's desync.

#include <cstring>
#include <xmmintrin.h>

#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"
#include "runtime/training/adapter/fnv.h"

namespace netplay {

namespace {

// Check frames are multiples of this, counted from frame 0: 0, 30, 60 and so on.
constexpr uint32_t CHECK_EVERY = 30;

// Fills the record of a frame in place. A frame that runs again reuses its old entry, so every
// field has to be overwritten here.
void record(Session& s, uint32_t frame) {
    CheckRecord& own = s.own_records[frame];
    own.state_hash = adapter::FoldWord(adapter::FNV_BASIS, GameAdapter::StateHash());
    own.counters_hash = adapter::FoldWord(
        adapter::FoldWord(adapter::FNV_BASIS, g_tally_count.load()), g_tally_last.load());
    own.loading = s.loading_copy;
    own.mxcsr = _mm_getcsr();
    // Leaves an empty string if the adapter writes no text.
    own.fighters[0] = 0;
    GameAdapter::DescribeFighters(own.fighters, sizeof own.fighters);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    own.blocks.resize(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        CheckRecord::Block& copy = own.blocks[i];
        const GuestBlock& block = blocks[i];
        copy.address = block.address;
        // A block with no address, no size or no readable memory keeps its place in the list with
        // empty bytes, so indexes still match the adapter's list.
        const uint8_t* bytes = block.address != 0 && block.size != 0
                                   ? guest::ReadableBytes(block.address, block.size)
                                   : nullptr;
        if (bytes) {
            copy.bytes.assign(bytes, bytes + block.size);
        } else {
            copy.bytes.clear();
        }
    }
}

// Sends each check frame once, in rising order. An unconfirmed frame is held back to the agreed
// one: with next_check 60, frame 95 and agreed 70, frame 60 goes out and 90 waits.
void sendDue(Session& s, uint32_t frame, bool confirmed) {
    const uint32_t limit = confirmed ? frame : std::min(frame, s.agreed);
    while (s.next_check <= limit) {
        const auto own = s.own_records.find(s.next_check);
        if (own != s.own_records.end()) {
            const CheckBody body{s.next_check, own->second.state_hash, own->second.counters_hash,
                                 own->second.loading};
            // Kept apart from the record, so the comparison uses exactly what the peer was sent.
            s.own_sent[s.next_check] = body;
            Message message;
            BuildCheck(message, CHECK, static_cast<uint8_t>(s.side), s.match, body);
            Send(message);
            BuildCheck(message, FEED_CHECK, static_cast<uint8_t>(s.side), s.match, body);
            FeedSend(message);
        }
        // Moves on even when the frame had no record; that frame is then never sent.
        s.next_check += CHECK_EVERY;
    }
}

void reportDesync(Session& s, uint32_t frame, const CheckBody& ours, const CheckBody& theirs,
                  const char* suffix) {
    logMessage(3, "netplay: DESYNC at frame %u (ours %08X/%08X, theirs %08X/%08X%s)", frame,
               ours.state_hash, ours.counters_hash, theirs.state_hash, theirs.counters_hash,
               suffix);
    s.desync_found = true;
    g_desync_frame.store(frame);
    StartDesyncDetail(frame);
}

void compare(Session& s) {
    for (auto theirs = s.peer_checks.begin(); theirs != s.peer_checks.end();) {
        const uint32_t frame = theirs->first;
        const auto ours = s.own_sent.find(frame);
        if (ours == s.own_sent.end()) {
            // A peer's hash that came early waits until this side sends its own. Below next_check
            // none will be sent any more, so it is dropped.
            theirs = frame >= s.next_check ? std::next(theirs) : s.peer_checks.erase(theirs);
            continue;
        }
        const CheckBody& mine = ours->second;
        const CheckBody& other = theirs->second;
        const char* suffix = nullptr;
        // While either side is loading, differing counters are ignored, but a differing state hash
        // still counts.
        if (mine.loading) {
            suffix = mine.state_hash != other.state_hash ? ", loading" : nullptr;
        } else if (mine.state_hash != other.state_hash) {
            suffix = other.loading ? ", loading" : "";
        } else if (!other.loading && mine.counters_hash != other.counters_hash) {
            suffix = "";
        }
        // Later differences are consumed without a report.
        if (suffix && !s.desync_found) {
            reportDesync(s, frame, mine, other, suffix);
        }
        theirs = s.peer_checks.erase(theirs);
    }
}

} // namespace

void ResetChecks() {
    Session& s = session();
    s.own_records.clear();
    s.own_sent.clear();
    s.next_check = 0;
}

// The order matters: a confirmed check frame is recorded, sent and compared within one call.
void CheckSync(uint32_t frame, bool confirmed) {
    Session& s = session();
    record(s, frame);
    sendDue(s, frame, confirmed);
    compare(s);
}

} // namespace netplay
