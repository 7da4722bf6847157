#pragma once

// This game's side of a session's meetings: the READY exchange of the meeting under way, the
// seed and keys it agreed, and the per-match secret that binds a meeting to the server's
// pairing. With a secret, every READY (and the picks before a match has its key) carries a tag
// of a key derived from it, and the secret goes into every match key, so a game that does not
// know it can neither take part in the meeting nor learn the key. Game thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/netplay/datagram_key.h"

namespace netplay {

// The length of a secret in hex digits.
inline constexpr size_t SECRET_MIN_DIGITS = 32;
inline constexpr size_t SECRET_MAX_DIGITS = 128;
// How often a READY is answered once this game has started the match, while none of the
// peer's inputs has passed its tag.
inline constexpr int64_t READY_ANSWER_INTERVAL_NS = 250'000'000;

// The bytes of a secret of SECRET_MIN_DIGITS to SECRET_MAX_DIGITS hex digits (an even count);
// false for any other text.
bool ParseSecret(const std::string& text, std::vector<uint8_t>& bytes);

class Meeting {
public:
    // A secret for the session's meetings; empty: the meetings are not authenticated.
    void SetSecret(const std::vector<uint8_t>& secret);
    bool Authenticated() const { return !m_secret.empty(); }
    const std::vector<uint8_t>& Secret() const { return m_secret; }
    // The key of the READY tags and of the picks sent before a match key exists; null without
    // a secret.
    const DatagramKey* TagKey() const { return Authenticated() ? &m_tag_key : nullptr; }

    // A new meeting: nothing of the peer's earlier READYs counts.
    void Begin();
    // True when a READY may be answered at `now_ns` (then the answer is counted as sent).
    bool MayAnswer(int64_t now_ns);

    uint32_t own_nonce = 0;
    uint32_t peer_nonce = 0;
    bool peer_ready = false;
    int32_t peer_delay = -1;
    uint32_t seed = 0;
    // The next frame start turns it into a match start.
    bool done = false;
    std::vector<uint32_t> own_setup;
    std::vector<uint32_t> peer_setup;
    // This meeting's key pair (its public value goes with every READY of the meeting) and the
    // keys of the datagrams after READY, by match number.
    KeyPair own_keys;
    DatagramKeys keys;

private:
    std::vector<uint8_t> m_secret;
    DatagramKey m_tag_key{};
    int64_t m_last_answer_ns = 0;
    bool m_answered = false;
};

} // namespace netplay
