// The sync check: a record of every frame, the hashes of every 30th frame sent to the peer once
// final, and the comparison with the peer's hashes; the first difference is the match's desync.

#include "runtime/netplay/sync_check.h"

#include <cstring>
#include <xmmintrin.h>

#include "runtime/kernel/guest_access.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"
#include "runtime/training/adapter/fnv.h"

namespace netplay {

namespace {

constexpr uint32_t CHECK_EVERY = 30;

void record(Session& s, uint32_t frame) {
    CheckRecord& own = s.checks.Record(frame);
    own.state_hash = adapter::FoldWord(adapter::FNV_BASIS, GameAdapter::StateHash());
    own.counters_hash = adapter::FoldWord(
        adapter::FoldWord(adapter::FNV_BASIS, g_tally_count.load()), g_tally_last.load());
    own.loading = s.loading_copy;
    own.mxcsr = _mm_getcsr();
    own.fighters[0] = 0;
    GameAdapter::DescribeFighters(own.fighters, sizeof own.fighters);
    std::vector<GuestBlock> blocks;
    GameAdapter::AddCheckBlocks(blocks);
    own.blocks.resize(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        CheckRecord::Block& copy = own.blocks[i];
        const GuestBlock& block = blocks[i];
        copy.address = block.address;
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

void reportDesync(Session& s, uint32_t frame, const CheckBody& ours, const CheckBody& theirs,
                  const char* suffix) {
    logMessage(3, "netplay: DESYNC at frame %u (ours %08X/%08X, theirs %08X/%08X%s)", frame,
               ours.state_hash, ours.counters_hash, theirs.state_hash, theirs.counters_hash,
               suffix);
    s.desync_found = true;
    g_desync_frame.store(frame);
    StartDesyncDetail(frame);
}

} // namespace

void SyncChecks::Reset() {
    m_own_records.clear();
    m_own_sent.clear();
    m_next_check = 0;
}

void SyncChecks::SendDue(uint32_t limit, uint8_t side, uint16_t match) {
    while (m_next_check <= limit) {
        const auto own = m_own_records.find(m_next_check);
        if (own != m_own_records.end()) {
            const CheckBody body{m_next_check, own->second.state_hash, own->second.counters_hash,
                                 own->second.loading};
            m_own_sent[m_next_check] = body;
            Message message;
            BuildCheck(message, CHECK, side, match, body);
            Send(message);
            BuildCheck(message, FEED_CHECK, side, match, body);
            FeedSend(message);
        }
        m_next_check += CHECK_EVERY;
    }
}

void SyncChecks::Compare(Differ differ) {
    for (auto theirs = m_peer_checks.begin(); theirs != m_peer_checks.end();) {
        const uint32_t frame = theirs->first;
        const auto ours = m_own_sent.find(frame);
        if (ours == m_own_sent.end()) {
            theirs = frame >= m_next_check ? std::next(theirs) : m_peer_checks.erase(theirs);
            continue;
        }
        const CheckBody& mine = ours->second;
        const CheckBody& other = theirs->second;
        const char* suffix = nullptr;
        if (mine.loading) {
            suffix = mine.state_hash != other.state_hash ? ", loading" : nullptr;
        } else if (mine.state_hash != other.state_hash) {
            suffix = other.loading ? ", loading" : "";
        } else if (!other.loading && mine.counters_hash != other.counters_hash) {
            suffix = "";
        }
        if (suffix) {
            differ(frame, mine, other, suffix);
        }
        theirs = m_peer_checks.erase(theirs);
    }
}

void SyncChecks::ForgetRecordsBefore(uint32_t frame) {
    m_own_records.erase(m_own_records.begin(), m_own_records.lower_bound(frame));
}

void SyncChecks::ForgetSentBefore(uint32_t frame) {
    m_own_sent.erase(m_own_sent.begin(), m_own_sent.lower_bound(frame));
}

void SyncChecks::ForgetPeerBefore(uint32_t frame) {
    m_peer_checks.erase(m_peer_checks.begin(), m_peer_checks.lower_bound(frame));
}

void ResetChecks() {
    session().checks.Reset();
}

void CheckSync(uint32_t frame, bool confirmed) {
    Session& s = session();
    record(s, frame);
    s.checks.SendDue(confirmed ? frame : std::min(frame, s.agreed), static_cast<uint8_t>(s.side),
                     s.match);
    s.checks.Compare(
        [](uint32_t at, const CheckBody& ours, const CheckBody& theirs, const char* suffix) {
            Session& now = session();
            if (!now.desync_found) {
                reportDesync(now, at, ours, theirs, suffix);
            }
        });
}

} // namespace netplay
