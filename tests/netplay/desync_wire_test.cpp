// The desync-detail datagrams: the piece hash, the packing of records and piece hashes, and what
// the receiver keeps of messages that do not fit.

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/netplay/desync_wire.h"

namespace {

using namespace netplay;

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return bytes;
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

TEST(DesyncWire, ThePieceHashMixesOnlyWordsThatAreNoAddresses) {
    // Guest-address-like words and words with the top bit set never count.
    const std::vector<uint8_t> addresses(64, 0);
    std::vector<uint8_t> like = words({0x00123456, 0x03FFFFFF, 0x80000000, 0xFFFFFFFF});
    EXPECT_EQ(PieceHash(like.data(), like.size(), 0), 0);
    EXPECT_NE(PieceHash(addresses.data(), addresses.size(), 0), 0); // zeros are plain values
    struct Case {
        uint32_t word;
        bool counts;
    };
    for (const Case& c :
         {Case{0xFFFF, true}, Case{0x10000, false}, Case{0x03FFFFFF, false}, Case{0x04000000, true},
          Case{0x7FFFFFFF, true}, Case{0x80000000, false}}) {
        EXPECT_EQ(HashedWord(c.word), c.counts) << std::hex << c.word;
        const std::vector<uint8_t> one = words({c.word});
        EXPECT_EQ(PieceHash(one.data(), one.size(), 0) != 0, c.counts) << std::hex << c.word;
    }
    // A 100-byte block has two pieces; the second's words are those at 64 .. 96.
    std::vector<uint8_t> block(100, 0);
    EXPECT_EQ(PieceCount(block.size()), 2u);
    const uint16_t before = PieceHash(block.data(), block.size(), 1);
    block[99] = 0x55;
    EXPECT_NE(PieceHash(block.data(), block.size(), 1), before);
    // In 98 bytes the word at 96 does not fit: its bytes count for nothing.
    std::vector<uint8_t> shorter(98, 0);
    const uint16_t whole = PieceHash(shorter.data(), shorter.size(), 1);
    shorter[97] = 0x55;
    EXPECT_EQ(PieceHash(shorter.data(), shorter.size(), 1), whole);
    EXPECT_EQ(PieceHash(block.data(), block.size(), 2), 0); // beyond the copy
}

TEST(DesyncWire, RecordsTravelInOneMessage) {
    std::vector<DetailRecord> records;
    for (uint32_t i = 0; i < 30; ++i) {
        records.push_back({0x1000 + i, 0x2000 + i, static_cast<uint8_t>(i % 3)});
    }
    Message message;
    BuildDesyncRecords(message, 1, 7, 30, 1, records);
    ASSERT_EQ(message.length, static_cast<int32_t>(18 + 9 * 30));
    PeerDetail peer;
    ASSERT_TRUE(ReceiveDesyncDetail(peer, message.data, static_cast<size_t>(message.length)));
    EXPECT_EQ(peer.desync_frame, 30u);
    EXPECT_TRUE(peer.records_received);
    EXPECT_EQ(peer.first, 1u);
    ASSERT_EQ(peer.records.size(), 30u);
    EXPECT_EQ(peer.records[29].state_hash, 0x1000u + 29);
    EXPECT_EQ(peer.records[29].counters_hash, 0x2000u + 29);
    EXPECT_EQ(peer.records[29].flag, 29 % 3);
    // At most 40 records a message.
    BuildDesyncRecords(message, 1, 7, 60, 20, std::vector<DetailRecord>(41));
    EXPECT_EQ(message.data[17], 40);
}

TEST(DesyncWire, ALargeBlockTravelsAsEveryPieceInMessagesOfAtMost440Bytes) {
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    const std::vector<std::vector<uint8_t>> blocks = {words({5, 6}), {}, big};
    const std::vector<Message> messages = BuildDesyncPieces(0, 3, 90, 88, blocks);
    ASSERT_GT(messages.size(), 1u);
    PeerDetail peer;
    peer.desync_frame = 90;
    for (const Message& message : messages) {
        EXPECT_LE(message.length, 440);
        EXPECT_EQ(message.data[17], 3); // every message announces the block count
        ASSERT_TRUE(ReceiveDesyncDetail(peer, message.data, static_cast<size_t>(message.length)));
    }
    const PeerPieces& frame = peer.pieces.at(88);
    EXPECT_EQ(frame.announced, 3u);
    ASSERT_EQ(frame.blocks.size(), 3u);
    EXPECT_EQ(frame.blocks.at(1).size, 0u); // an empty copy is still one entry
    const PeerBlock& large = frame.blocks.at(2);
    EXPECT_EQ(large.size, 70000u);
    ASSERT_EQ(large.hashes.size(), 1094u);
    EXPECT_EQ(large.received_count, 1094u);
    for (size_t k = 0; k < large.hashes.size(); ++k) {
        ASSERT_EQ(large.hashes[k], PieceHash(big.data(), big.size(), k)) << k;
    }
}

// A kind 0 message by hand: a frame, two announced blocks, then the entries.
struct PiecesMessage {
    std::vector<uint8_t> bytes;
    explicit PiecesMessage(uint32_t frame, uint32_t desync_frame = 90) {
        bytes = {'T', 'Q', 'B', 'R', DESYNC_DETAIL, 0, 1, 0};
        const std::vector<uint8_t> head = words({desync_frame});
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.push_back(0);
        const std::vector<uint8_t> at = words({frame});
        bytes.insert(bytes.end(), at.begin(), at.end());
        bytes.push_back(2); // announced blocks
        bytes.push_back(0); // entries
    }
    PiecesMessage& entry(uint8_t block, uint32_t size, uint16_t first, uint8_t count) {
        bytes.push_back(block);
        const std::vector<uint8_t> s = words({size});
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(static_cast<uint8_t>(first));
        bytes.push_back(static_cast<uint8_t>(first >> 8));
        bytes.push_back(count);
        for (uint8_t i = 0; i < count; ++i) {
            bytes.push_back(static_cast<uint8_t>(0xA0 + i));
            bytes.push_back(0x11);
        }
        ++bytes[18];
        return *this;
    }
};

TEST(DesyncWire, TheReceiverKeepsWhatFitsAndDropsTheRest) {
    // Kind 1 whose records do not fit, or with none: dropped, nothing taken.
    Message records;
    BuildDesyncRecords(records, 0, 1, 90, 61, std::vector<DetailRecord>(30));
    {
        PeerDetail peer;
        EXPECT_FALSE(ReceiveDesyncDetail(peer, records.data, 18 + 9 * 30 - 1));
        EXPECT_FALSE(peer.records_received);
        EXPECT_EQ(peer.desync_frame, 90u); // the new desync frame replaced the empty detail
        records.data[17] = 0;
        EXPECT_FALSE(ReceiveDesyncDetail(peer, records.data, 18 + 9 * 30));
        EXPECT_FALSE(peer.records_received);
        records.data[17] = 30;
    }
    {
        // A second records message of the same desync is dropped; one of another desync frame
        // starts the detail afresh.
        PeerDetail peer;
        ASSERT_TRUE(ReceiveDesyncDetail(peer, records.data, 18 + 9 * 30));
        EXPECT_FALSE(ReceiveDesyncDetail(peer, records.data, 18 + 9 * 30));
        EXPECT_TRUE(peer.records_received);
        std::vector<uint8_t> later(records.data, records.data + 18 + 9 * 30);
        put32(later, 8, 120);
        EXPECT_TRUE(ReceiveDesyncDetail(peer, later.data(), later.size()));
        EXPECT_EQ(peer.desync_frame, 120u);
        EXPECT_TRUE(peer.records_received);
    }
    // Kind 0: reading stops at an entry above 1 MiB or one whose pieces pass the end; what was
    // read stays.
    {
        PiecesMessage message(4);
        message.entry(0, 200, 0, 4).entry(1, 0x100001, 0, 1).entry(0, 200, 0, 1);
        PeerDetail peer;
        ASSERT_TRUE(ReceiveDesyncDetail(peer, message.bytes.data(), message.bytes.size()));
        const PeerPieces& frame = peer.pieces.at(4);
        ASSERT_EQ(frame.blocks.size(), 1u);
        EXPECT_EQ(frame.blocks.at(0).received_count, 4u);
        EXPECT_EQ(frame.blocks.at(0).hashes[3], 0x11A3);
    }
    {
        PiecesMessage message(4);
        message.entry(0, 200, 0, 2).entry(1, 640, 0, 10);
        PeerDetail peer;
        ASSERT_TRUE(ReceiveDesyncDetail(peer, message.bytes.data(), message.bytes.size() - 1));
        EXPECT_EQ(peer.pieces.at(4).blocks.size(), 1u);
        EXPECT_EQ(peer.pieces.at(4).blocks.at(0).received_count, 2u);
    }
    // Piece indices beyond the block's piece count are not stored: 200 bytes are 4 pieces.
    {
        PiecesMessage message(4);
        message.entry(0, 200, 2, 5);
        PeerDetail peer;
        ASSERT_TRUE(ReceiveDesyncDetail(peer, message.bytes.data(), message.bytes.size()));
        const PeerBlock& block = peer.pieces.at(4).blocks.at(0);
        EXPECT_EQ(block.hashes.size(), 4u);
        EXPECT_EQ(block.received_count, 2u);
        EXPECT_EQ(block.hashes[2], 0x11A0);
        EXPECT_EQ(block.hashes[3], 0x11A1);
    }
    // A fifth frame of pieces is dropped; the four kept frames take more.
    {
        PeerDetail peer;
        for (uint32_t frame = 1; frame <= 4; ++frame) {
            PiecesMessage message(frame);
            message.entry(0, 64, 0, 1);
            ASSERT_TRUE(ReceiveDesyncDetail(peer, message.bytes.data(), message.bytes.size()));
        }
        PiecesMessage fifth(5);
        fifth.entry(0, 64, 0, 1);
        EXPECT_FALSE(ReceiveDesyncDetail(peer, fifth.bytes.data(), fifth.bytes.size()));
        EXPECT_EQ(peer.pieces.size(), 4u);
        EXPECT_FALSE(peer.pieces.count(5));
        PiecesMessage again(4);
        again.entry(1, 64, 0, 1);
        EXPECT_TRUE(ReceiveDesyncDetail(peer, again.bytes.data(), again.bytes.size()));
        EXPECT_EQ(peer.pieces.at(4).blocks.size(), 2u);
    }
    // Short messages only lead to the report attempt.
    {
        PeerDetail peer;
        PiecesMessage empty(4);
        EXPECT_TRUE(ReceiveDesyncDetail(peer, empty.bytes.data(), 13));
        EXPECT_TRUE(ReceiveDesyncDetail(peer, empty.bytes.data(), empty.bytes.size()));
        EXPECT_EQ(peer.pieces.at(4).blocks.size(), 0u);
        EXPECT_FALSE(ReceiveDesyncDetail(peer, empty.bytes.data(), 12));
    }
}

} // namespace
