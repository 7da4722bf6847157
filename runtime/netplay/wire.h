#pragma once

// The netplay datagrams: the "TQBR" header and the bodies of types 1 to 4 (type 10 in
// desync_wire.h), built into a
// `netplay::Message` and read back with the receiver's length rules. Every multi-byte field is
// little-endian. Pure functions over bytes: the transport decides what to do with the result.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/netplay/datagram_key.h"

namespace netplay {

inline constexpr uint8_t MAGIC[4] = {'T', 'Q', 'B', 'R'};
inline constexpr size_t HEADER_BYTES = 8;
inline constexpr size_t MESSAGE_BYTES = 1024;
inline constexpr size_t RECEIVE_BYTES = 1500;
inline constexpr uint32_t NEUTRAL_STICKS = 0x807F807F;
inline constexpr uint32_t BACK_BIT = 0x80000000;
inline constexpr size_t MAX_SETUP_WORDS = 64;
inline constexpr size_t MAX_PICKS = 8;
inline constexpr size_t MAX_INPUT_RECORDS = 48;

enum MessageType : uint8_t {
    PICKS = 1,
    READY = 2,
    INPUTS = 3,
    CHECK = 4,
    FEED_INPUTS = 7,
    FEED_CHECK = 8,
    FEED_LEAVE = 9,
    DESYNC_DETAIL = 10,
};

struct MessageHeader {
    uint8_t type = 0;
    uint8_t side = 0;
    uint16_t match = 0;
};

// A message being built: no datagram is longer than its buffer.
struct Message {
    uint8_t data[MESSAGE_BYTES] = {};
    int32_t length = 0;
};

struct InputRecord {
    uint32_t buttons = 0;
    uint32_t sticks = NEUTRAL_STICKS;
    bool operator==(const InputRecord&) const = default;
};

struct ReadyBody {
    uint32_t nonce = 0;
    std::vector<uint32_t> words;
    int32_t delay = -1; // -1: the sender sent none
    // The sender's X25519 public value, after the delay byte.
    bool has_public_value = false;
    PublicValue public_value{};
};

struct InputsBody {
    uint32_t acknowledgement = 0;
    uint32_t frame = 0;
    uint32_t lead = 0;
    uint32_t first = 0;
    // Only the records that lie wholly inside the datagram, whatever its count says.
    std::vector<InputRecord> records;
};

struct CheckBody {
    uint32_t frame = 0;
    uint32_t state_hash = 0;
    uint32_t counters_hash = 0;
    bool loading = false;
};

// A little-endian word.
inline uint32_t Get32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// The header of `bytes`; false when it is shorter than a header or its magic is not "TQBR".
bool ReadHeader(const uint8_t* bytes, size_t length, MessageHeader& header);

// The bodies; false when the datagram is shorter than its type's minimum (READY 13, inputs 25,
// check 21; picks of exactly 8 bytes carry nothing). The tag of a datagram after READY is
// removed before these read it.
bool ReadReady(const uint8_t* bytes, size_t length, ReadyBody& body);
bool ReadInputs(const uint8_t* bytes, size_t length, InputsBody& body);
bool ReadCheck(const uint8_t* bytes, size_t length, CheckBody& body);
bool ReadPicks(const uint8_t* bytes, size_t length, std::vector<uint32_t>& words);

// Builders; each starts the message afresh. Lists longer than the type allows are cut.
void BuildHeader(Message& message, MessageType type, uint8_t side, uint16_t match);
void BuildReady(Message& message, uint8_t side, uint16_t match, const ReadyBody& body);
void BuildInputs(Message& message, uint8_t side, uint16_t match, const InputsBody& body);
void BuildCheck(Message& message, MessageType type, uint8_t side, uint16_t match,
                const CheckBody& body);
void BuildPicks(Message& message, uint8_t side, uint16_t match, const std::vector<uint32_t>& words);

// Appends to a message; false (and nothing written) when it would not fit.
bool Put8(Message& message, uint8_t value);
bool Put32(Message& message, uint32_t value);

} // namespace netplay
