#pragma once

// The desync-detail datagrams (type 10): kind 1 carries a game's check-record hashes of the
// frames before its desync, kind 0 the 16-bit hashes of every 64-byte piece of one frame's check
// blocks. Pure functions over bytes and the other game's detail as received.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "runtime/netplay/wire.h"

namespace netplay {

inline constexpr size_t PIECE_BYTES = 64;
inline constexpr size_t DETAIL_MESSAGE_BYTES = 440;
inline constexpr uint32_t MAX_DETAIL_BLOCK_BYTES = 0x100000;
inline constexpr size_t MAX_DETAIL_RECORDS = 40;
inline constexpr size_t MAX_PIECE_FRAMES = 4;

// One record of kind 1: the hashes, and flag 0 plain, 1 loading, 2 no record of that frame.
struct DetailRecord {
    uint32_t state_hash = 0;
    uint32_t counters_hash = 0;
    uint8_t flag = 0;
};

struct PeerBlock {
    uint32_t size = 0;
    std::vector<uint16_t> hashes; // one per piece
    std::vector<uint8_t> received;
    uint64_t received_count = 0;
};

struct PeerPieces {
    uint32_t announced = 0;
    std::map<uint32_t, PeerBlock> blocks;
};

// The other game's detail as it arrived.
struct PeerDetail {
    uint32_t desync_frame = 0xFFFFFFFF;
    bool records_received = false;
    uint32_t first = 0;
    std::vector<DetailRecord> records;
    std::map<uint32_t, PeerPieces> pieces; // at most MAX_PIECE_FRAMES frames
};

// Whether a word takes part in the piece hash: values that look like guest addresses
// (0x00010000 to 0x03FFFFFF) and words with the top bit set differ between two PCs by design.
constexpr bool HashedWord(uint32_t word) {
    return word < 0x00010000 || (word >= 0x04000000 && word < 0x80000000);
}

constexpr size_t PieceCount(size_t size) {
    return (size + PIECE_BYTES - 1) / PIECE_BYTES;
}

// The hash of piece `piece` of a block copy of `size` bytes; 0 when no word of it counts.
uint16_t PieceHash(const uint8_t* bytes, size_t size, size_t piece);

// Takes one type 10 datagram (header already accepted) into `peer`; false when the message is
// dropped with nothing more, true when the report attempt follows.
bool ReceiveDesyncDetail(PeerDetail& peer, const uint8_t* bytes, size_t length);

void BuildDesyncRecords(Message& message, uint8_t side, uint16_t match, uint32_t desync_frame,
                        uint32_t first, const std::vector<DetailRecord>& records);

// The kind 0 messages of one frame's blocks, none longer than 440 bytes.
std::vector<Message> BuildDesyncPieces(uint8_t side, uint16_t match, uint32_t desync_frame,
                                       uint32_t frame,
                                       const std::vector<std::vector<uint8_t>>& blocks);

} // namespace netplay
