/*
 * Packs and unpacks the bodies of desync-detail messages. On the receiving side
 * ReceiveDesyncDetail picks a parser by the kind byte and gathers what arrives in one PeerDetail,
 * which holds the state of a single desync frame and starts over when another frame is named. On
 * the sending side the two builders write the same byte layouts, so a change to an offset here has
 * to be made in both directions. PieceHash supplies the values that the piece messages carry.
 */
#include "runtime/netplay/desync_wire.h"

#include <algorithm>

#include "runtime/training/adapter/fnv.h"

namespace netplay {

namespace {

uint32_t get32(const uint8_t* bytes, size_t at) {
    return Get32(bytes + at);
}

// Low byte first, matching put16.
uint16_t get16(const uint8_t* bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void put16(Message& message, uint16_t value) {
    Put8(message, static_cast<uint8_t>(value));
    Put8(message, static_cast<uint8_t>(value >> 8));
}

// The records start at byte 18 and take 9 bytes each, so 40 of them need 378 bytes. The first
// accepted message wins: a repeat is refused until a new desync frame resets the peer.
bool receiveRecords(PeerDetail& peer, const uint8_t* bytes, size_t length) {
    const size_t count = bytes[17];
    if (count == 0 || peer.records_received || 18 + 9 * count > length) {
        return false;
    }
    peer.first = get32(bytes, 13);
    peer.records.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 18 + 9 * i;
        peer.records[i] = {get32(bytes, at), get32(bytes, at + 4), bytes[at + 8]};
    }
    peer.records_received = true;
    return true;
}

bool receivePieces(PeerDetail& peer, const uint8_t* bytes, size_t length) {
    const uint32_t frame = get32(bytes, 13);
    // A fifth frame is refused, while more pieces for a frame already held still get in. This
    // bounds the map whatever frame numbers arrive.
    if (!peer.pieces.count(frame) && peer.pieces.size() >= MAX_PIECE_FRAMES) {
        return false;
    }
    PeerPieces& pieces = peer.pieces[frame];
    pieces.announced = bytes[17];
    const size_t entries = bytes[18];
    size_t at = 19;
    for (size_t read = 0; read < entries && at + 8 <= length; ++read) {
        const uint8_t index = bytes[at];
        const uint32_t size = get32(bytes, at + 1);
        const size_t first = get16(bytes, at + 5);
        const size_t count = bytes[at + 7];
        // The size limit caps the allocation below at 16384 pieces. A bad or truncated entry ends
        // the parse, but entries before it stay stored and the result is still true.
        if (size > MAX_DETAIL_BLOCK_BYTES || at + 8 + 2 * count > length) {
            break;
        }
        PeerBlock& block = pieces.blocks[index];
        // A changed size means the stored hashes belong to other piece boundaries, so the block
        // starts again from nothing.
        if (block.size != size || block.hashes.empty()) {
            block.size = size;
            block.hashes.assign(PieceCount(size), 0);
            block.received.assign(block.hashes.size(), 0);
            block.received_count = 0;
        }
        for (size_t i = 0; i < count && first + i < block.hashes.size(); ++i) {
            const size_t piece = first + i;
            block.hashes[piece] = get16(bytes, at + 8 + 2 * i);
            // Zero is a valid hash, so arrival needs its own flag. It also keeps a resent piece
            // from being counted twice in received_count.
            if (!block.received[piece]) {
                block.received[piece] = 1;
                ++block.received_count;
            }
        }
        at += 8 + 2 * count;
    }
    return true;
}

} // namespace

uint16_t PieceHash(const uint8_t* bytes, size_t size, size_t piece) {
    uint32_t hash = adapter::FNV_BASIS;
    bool any = false;
    // Only whole words inside the block count. With a size of 70, piece 1 covers the word at 64
    // and the last two bytes are left out.
    for (size_t at = piece * PIECE_BYTES; at < (piece + 1) * PIECE_BYTES && at + 4 <= size;
         at += 4) {
        const uint32_t word = get32(bytes, at);
        if (HashedWord(word)) {
            hash = adapter::FoldDword(hash, word);
            any = true;
        }
    }
    // Folds the upper half into the lower, so all 32 bits affect the 16 that are sent.
    return any ? static_cast<uint16_t>(hash ^ hash >> 16) : 0;
}

bool ReceiveDesyncDetail(PeerDetail& peer, const uint8_t* bytes, size_t length) {
    if (length < 13) {
        return false;
    }
    const uint32_t desync_frame = get32(bytes, 8);
    // The reset comes before the kind is examined, so even a message that is then refused clears
    // the detail of the previous desync frame.
    if (desync_frame != peer.desync_frame) {
        peer = PeerDetail{};
        peer.desync_frame = desync_frame;
    }
    const uint8_t kind = bytes[12];
    if (kind == 1 && length >= 18) {
        return receiveRecords(peer, bytes, length);
    }
    if (kind == 0 && length >= 19) {
        return receivePieces(peer, bytes, length);
    }
    return true;
}

void BuildDesyncRecords(Message& message, uint8_t side, uint16_t match, uint32_t desync_frame,
                        uint32_t first, const std::vector<DetailRecord>& records) {
    BuildHeader(message, DESYNC_DETAIL, side, match);
    Put32(message, desync_frame);
    Put8(message, 1);
    Put32(message, first);
    // Records past the first 40 are left out. An empty list still gives a message, with a count of
    // 0 that receiveRecords refuses.
    const size_t count = std::min(records.size(), MAX_DETAIL_RECORDS);
    Put8(message, static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        Put32(message, records[i].state_hash);
        Put32(message, records[i].counters_hash);
        Put8(message, records[i].flag);
    }
}

std::vector<Message> BuildDesyncPieces(uint8_t side, uint16_t match, uint32_t desync_frame,
                                       uint32_t frame,
                                       const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<Message> messages;
    const size_t announced = std::min<size_t>(blocks.size(), 255);
    Message message;
    // Writes the 19 bytes before the first entry. The one message object is reused, so BuildHeader
    // has to start its length over.
    const auto start = [&] {
        BuildHeader(message, DESYNC_DETAIL, side, match);
        Put32(message, desync_frame);
        Put8(message, 0);
        Put32(message, frame);
        Put8(message, static_cast<uint8_t>(announced));
        Put8(message, 0); // the entry count, raised per entry
    };
    const auto flush = [&] {
        if (message.data[18] != 0) {
            messages.push_back(message);
        }
        start();
    };
    start();
    for (size_t index = 0; index < announced; ++index) {
        const std::vector<uint8_t>& bytes = blocks[index];
        // The first-piece field has 16 bits, which limits how many pieces can be addressed.
        const size_t pieces = std::min<size_t>(PieceCount(bytes.size()), 65535);
        size_t sent = 0;
        // Runs at least once, so an empty block still sends an entry with its size and no hashes.
        do {
            // Ten bytes are the 8 of an entry's head plus one hash, so an entry begun for a
            // non-empty block has room for at least one.
            if (static_cast<size_t>(message.length) + 10 > DETAIL_MESSAGE_BYTES ||
                message.data[18] == 255) {
                flush();
            }
            const size_t offset = static_cast<size_t>(message.length);
            // 432 is the 440-byte limit less the entry head. A fresh message has offset 19 and
            // fits 206 hashes, ending at 439 bytes, so a block of 500 pieces starting there is
            // split into 206, 206 and 88.
            const size_t count = std::min({pieces - sent, (432 - offset) / 2, size_t{255}});
            Put8(message, static_cast<uint8_t>(index));
            Put32(message, static_cast<uint32_t>(bytes.size()));
            put16(message, static_cast<uint16_t>(sent));
            Put8(message, static_cast<uint8_t>(count));
            for (size_t i = 0; i < count; ++i) {
                put16(message, PieceHash(bytes.data(), bytes.size(), sent + i));
            }
            ++message.data[18];
            sent += count;
        } while (sent < pieces);
    }
    if (message.data[18] != 0) {
        messages.push_back(message);
    }
    return messages;
}

} // namespace netplay
