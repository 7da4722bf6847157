/*
 * Turns netplay messages into bytes and back at fixed offsets. The builders go through
 * BuildHeader, which empties the message, and then append with Put8 and Put32, so the order of
 * calls is the wire layout. The body readers index the raw datagram from offset 8 and test neither
 * magic nor type, so ReadHeader has to choose the reader first. A change to one side's order or
 * sizes needs the same change in the offsets of the other.
 */
#include "runtime/netplay/wire.h"

#include <algorithm>
#include <cstring>

namespace netplay {

namespace {

uint32_t get32(const uint8_t* bytes, size_t at) {
    return Get32(bytes + at);
}

// Low byte first. BuildHeader calls this at length 6, so both bytes fit.
bool put16(Message& message, uint16_t value) {
    return Put8(message, static_cast<uint8_t>(value)) &&
           Put8(message, static_cast<uint8_t>(value >> 8));
}

} // namespace

bool Put8(Message& message, uint8_t value) {
    // The sign test must come first: a length of -1 cast to size_t and increased by 1 wraps to 0,
    // which would pass the size test and write before the buffer.
    if (message.length < 0 || static_cast<size_t>(message.length) + 1 > MESSAGE_BYTES) {
        return false;
    }
    message.data[message.length++] = value;
    return true;
}

bool Put32(Message& message, uint32_t value) {
    // Room for all four bytes is checked up front, so a refused word leaves no partial bytes:
    // length 1020 is accepted, 1021 is not.
    if (message.length < 0 || static_cast<size_t>(message.length) + 4 > MESSAGE_BYTES) {
        return false;
    }
    for (int shift = 0; shift < 32; shift += 8) {
        message.data[message.length++] = static_cast<uint8_t>(value >> shift);
    }
    return true;
}

bool ReadHeader(const uint8_t* bytes, size_t length, MessageHeader& header) {
    // The length test runs first, so the comparison and the reads up to bytes[7] stay inside the
    // datagram.
    if (length < HEADER_BYTES || std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0) {
        return false;
    }
    header.type = bytes[4];
    header.side = bytes[5];
    header.match = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
    return true;
}

bool ReadReady(const uint8_t* bytes, size_t length, ReadyBody& body) {
    if (length < 13) {
        return false;
    }
    body.nonce = get32(bytes, 8);
    const size_t count = bytes[12];
    body.words.clear();
    // Word i ends at offset 17 + 4 * i. With length 20 and a count of 5, word 0 ends at 17 and is
    // kept, while word 1 would end at 21 and stops the loop.
    for (size_t i = 0; i < count && 17 + 4 * i <= length; ++i) {
        body.words.push_back(get32(bytes, 13 + 4 * i));
    }
    // The position follows the announced count, not the number of words read. With a count of 2
    // the words fill 13 to 20, the delay is byte 21 and the public value starts at 22. A truncated
    // word list therefore also yields -1 here.
    body.delay = 13 + 4 * count < length ? bytes[13 + 4 * count] : -1;
    const size_t public_at = 14 + 4 * count;
    body.has_public_value = public_at + PUBLIC_VALUE_BYTES <= length;
    if (body.has_public_value) {
        std::memcpy(body.public_value.data(), bytes + public_at, PUBLIC_VALUE_BYTES);
    }
    return true;
}

bool ReadInputs(const uint8_t* bytes, size_t length, InputsBody& body) {
    if (length < 25) {
        return false;
    }
    body.acknowledgement = get32(bytes, 8);
    body.frame = get32(bytes, 12);
    body.lead = get32(bytes, 16);
    body.first = get32(bytes, 20);
    const size_t count = bytes[24];
    body.records.clear();
    // Record i takes bytes 25 + 8 * i to 32 + 8 * i, so a length of 41 holds two records even if
    // the count says more.
    for (size_t i = 0; i < count && 33 + 8 * i <= length; ++i) {
        body.records.push_back({get32(bytes, 25 + 8 * i), get32(bytes, 29 + 8 * i)});
    }
    return true;
}

bool ReadCheck(const uint8_t* bytes, size_t length, CheckBody& body) {
    if (length < 21) {
        return false;
    }
    body.frame = get32(bytes, 8);
    body.state_hash = get32(bytes, 12);
    body.counters_hash = get32(bytes, 16);
    body.loading = bytes[20] != 0;
    return true;
}

bool ReadPicks(const uint8_t* bytes, size_t length, std::vector<uint32_t>& words) {
    // A bare header returns false and leaves `words` as it was, whereas a ninth byte of 0 returns
    // true with an empty list.
    if (length <= HEADER_BYTES) {
        return false;
    }
    const size_t count = std::min<size_t>(bytes[8], MAX_PICKS);
    words.clear();
    for (size_t i = 0; i < count && 13 + 4 * i <= length; ++i) {
        words.push_back(get32(bytes, 9 + 4 * i));
    }
    return true;
}

// Writes 4 + 1 + 1 + 2 = 8 bytes, matching HEADER_BYTES, where the bodies begin.
void BuildHeader(Message& message, MessageType type, uint8_t side, uint16_t match) {
    message.length = 0;
    for (uint8_t byte : MAGIC) {
        Put8(message, byte);
    }
    Put8(message, type);
    Put8(message, side);
    put16(message, match);
}

void BuildReady(Message& message, uint8_t side, uint16_t match, const ReadyBody& body) {
    BuildHeader(message, READY, side, match);
    Put32(message, body.nonce);
    const size_t count = std::min(body.words.size(), MAX_SETUP_WORDS);
    Put8(message, static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        Put32(message, body.words[i]);
    }
    // The delay byte is written even for -1, which goes out as 0, because the public value's
    // offset counts on it.
    Put8(message, static_cast<uint8_t>(std::clamp(body.delay, 0, 255)));
    if (body.has_public_value) {
        for (uint8_t byte : body.public_value) {
            Put8(message, byte);
        }
    }
}

void BuildInputs(Message& message, uint8_t side, uint16_t match, const InputsBody& body) {
    BuildHeader(message, INPUTS, side, match);
    Put32(message, body.acknowledgement);
    Put32(message, body.frame);
    Put32(message, body.lead);
    Put32(message, body.first);
    // At the cap the message is 8 + 16 + 1 + 48 * 8 = 409 bytes, well inside the buffer, so the
    // Put results need no check.
    const size_t count = std::min(body.records.size(), MAX_INPUT_RECORDS);
    Put8(message, static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        Put32(message, body.records[i].buttons);
        Put32(message, body.records[i].sticks);
    }
}

void BuildCheck(Message& message, MessageType type, uint8_t side, uint16_t match,
                const CheckBody& body) {
    BuildHeader(message, type, side, match);
    Put32(message, body.frame);
    Put32(message, body.state_hash);
    Put32(message, body.counters_hash);
    Put8(message, body.loading ? 1 : 0);
}

void BuildPicks(Message& message, uint8_t side, uint16_t match,
                const std::vector<uint32_t>& words) {
    BuildHeader(message, PICKS, side, match);
    // An empty list is sent as the header alone, which ReadPicks answers with false.
    if (words.empty()) {
        return;
    }
    const size_t count = std::min(words.size(), MAX_PICKS);
    Put8(message, static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        Put32(message, words[i]);
    }
}

} // namespace netplay
