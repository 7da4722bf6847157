// The desync-detail datagrams (type 10) as the other game sends them: several messages in a row
// into one detail, split at the first byte's length marks, with the receiver's bounds checked.
#include <algorithm>
#include <cstdint>

#include "runtime/netplay/desync_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * netplay::RECEIVE_BYTES) {
        return -1;
    }
    netplay::PeerDetail peer;
    // Each message: a length byte (times 8), then that many bytes.
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(size - at - 1, size_t{data[at]} * 8);
        netplay::ReceiveDesyncDetail(peer, data + at + 1, length);
        at += 1 + length;
    }
    if (peer.pieces.size() > netplay::MAX_PIECE_FRAMES || peer.records.size() > 255) {
        __builtin_trap();
    }
    for (const auto& [frame, pieces] : peer.pieces) {
        for (const auto& [index, block] : pieces.blocks) {
            if (block.size > netplay::MAX_DETAIL_BLOCK_BYTES ||
                block.hashes.size() != netplay::PieceCount(block.size) ||
                block.received.size() != block.hashes.size() ||
                block.received_count > block.hashes.size()) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
