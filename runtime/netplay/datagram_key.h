#pragma once

// The key that makes every datagram after READY one only the peer can send: each game sends an
// X25519 public value with its READY, both derive the same key from the exchange and the
// meeting's secret when there is one (HKDF-SHA-256, salted with both nonces and the match
// number), and every later datagram carries a truncated HMAC-SHA-256 tag of its bytes under that
// key. An observer of the path, who sees both READYs, cannot compute the key; with a secret, one
// who answers READY in the peer's place cannot either.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace netplay {

inline constexpr size_t PUBLIC_VALUE_BYTES = 32;
inline constexpr size_t TAG_BYTES = 16;
inline constexpr size_t KEY_BYTES = 32;

using PublicValue = std::array<uint8_t, PUBLIC_VALUE_BYTES>;
using DatagramKey = std::array<uint8_t, KEY_BYTES>;

struct KeyPair {
    std::array<uint8_t, 32> secret{};
    PublicValue public_value{};
};

// A fresh key pair; false when the host's generator failed.
bool MakeKeyPair(KeyPair& pair);

// The key of the datagrams that follow the READY exchange of `ready_match`, with the meeting's
// secret (empty for none) mixed in; false when the peer's public value gives no usable shared
// value (e.g. a low-order point).
bool DeriveDatagramKey(const KeyPair& own, const PublicValue& peer, uint32_t p1_nonce,
                       uint32_t p2_nonce, uint16_t ready_match, const std::vector<uint8_t>& secret,
                       DatagramKey& key);

// The key of the READY tags of a meeting secret; false when the derivation failed.
bool DeriveMeetingKey(const std::vector<uint8_t>& secret, DatagramKey& key);

// The tag of `length` bytes, TAG_BYTES long.
void MakeTag(const DatagramKey& key, const uint8_t* bytes, size_t length, uint8_t* tag);
// True when the last TAG_BYTES of the datagram are the tag of the bytes before them.
bool TagMatches(const DatagramKey& key, const uint8_t* bytes, size_t length);

// The keys by the match number their datagrams carry; the two newest are kept (the match being
// played or met for, and the one before, whose late datagrams are still answered).
class DatagramKeys {
public:
    void Set(uint16_t match, const DatagramKey& key);
    const DatagramKey* Find(uint16_t match) const;
    void Clear();

private:
    struct Entry {
        bool used = false;
        uint16_t match = 0;
        DatagramKey key{};
    };
    Entry m_entries[2];
    size_t m_next = 0;
};

} // namespace netplay
