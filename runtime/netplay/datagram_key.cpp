/*
 * Makes the keys and tags of the netplay datagrams with OpenSSL. A fresh X25519 pair and the
 * peer's public value give a shared value, which HKDF turns into a match's datagram key; a meeting
 * key comes from the secret alone by the same HKDF step. MakeTag and TagMatches then work on such
 * a key, and DatagramKeys holds the keys of two matches for lookup by number. Failures in making
 * or deriving a key come back as false, and the output must not be used then.
 */
#include "runtime/netplay/datagram_key.h"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

namespace netplay {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

// The two labels keep the keys apart even if the same secret goes into both. They are part of the
// derivation, so both games must use the same bytes; the callers leave out the terminating zero.
constexpr char KEY_INFO[] = "TQBR datagram key";
constexpr char MEETING_INFO[] = "TQBR meeting key";

// HKDF-SHA-256 of `material` into `key`.
bool hkdf(const uint8_t* salt, size_t salt_bytes, const std::vector<uint8_t>& material,
          const char* info, size_t info_bytes, DatagramKey& key) {
    PkeyContext kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // In and out: the room in `key` going in, the bytes written coming out. Anything but a full
    // key counts as a failure.
    size_t key_bytes = key.size();
    // The chain stops at the first step that fails. With no salt that step is passed over, and
    // HKDF uses its default.
    return kdf && EVP_PKEY_derive_init(kdf.get()) == 1 &&
           EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) == 1 &&
           (salt_bytes == 0 ||
            EVP_PKEY_CTX_set1_hkdf_salt(kdf.get(), salt, static_cast<int>(salt_bytes)) == 1) &&
           EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), material.data(),
                                      static_cast<int>(material.size())) == 1 &&
           EVP_PKEY_CTX_add1_hkdf_info(kdf.get(), reinterpret_cast<const uint8_t*>(info),
                                       static_cast<int>(info_bytes)) == 1 &&
           EVP_PKEY_derive(kdf.get(), key.data(), &key_bytes) == 1 && key_bytes == key.size();
}

// Writes the low byte first whatever the host's byte order, so both games build the same salt:
// 0x11223344 becomes 44 33 22 11.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

bool MakeKeyPair(KeyPair& pair) {
    PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1) {
        return false;
    }
    // Takes ownership at once, so the key is freed on each path below.
    Pkey key(made);
    size_t secret_bytes = pair.secret.size();
    size_t public_bytes = pair.public_value.size();
    return EVP_PKEY_get_raw_private_key(key.get(), pair.secret.data(), &secret_bytes) == 1 &&
           EVP_PKEY_get_raw_public_key(key.get(), pair.public_value.data(), &public_bytes) == 1 &&
           secret_bytes == pair.secret.size() && public_bytes == pair.public_value.size();
}

// The nonces are given as player one's and player two's, not as own and peer's. Both sides must
// pass them in that order, or their salts and so their keys differ.
bool DeriveDatagramKey(const KeyPair& own, const PublicValue& peer, uint32_t p1_nonce,
                       uint32_t p2_nonce, uint16_t ready_match, const std::vector<uint8_t>& secret,
                       DatagramKey& key) {
    Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own.secret.data(),
                                           own.secret.size()));
    Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!mine || !other) {
        return false;
    }
    PkeyContext exchange(EVP_PKEY_CTX_new(mine.get(), nullptr));
    uint8_t shared[32];
    size_t shared_bytes = sizeof shared;
    // The derive refuses an all-zero result (a low-order public value).
    if (!exchange || EVP_PKEY_derive_init(exchange.get()) != 1 ||
        EVP_PKEY_derive_set_peer(exchange.get(), other.get()) != 1 ||
        EVP_PKEY_derive(exchange.get(), shared, &shared_bytes) != 1 ||
        shared_bytes != sizeof shared) {
        OPENSSL_cleanse(shared, sizeof shared);
        return false;
    }
    // Ten bytes: player one's nonce, player two's nonce, then the match number, low byte first.
    // The same pairs and secret therefore give another key for another match.
    uint8_t salt[10];
    put32(salt, p1_nonce);
    put32(salt + 4, p2_nonce);
    salt[8] = static_cast<uint8_t>(ready_match);
    salt[9] = static_cast<uint8_t>(ready_match >> 8);
    // The shared value, then the secret: without one the key is the exchange's alone.
    std::vector<uint8_t> material(shared, shared + sizeof shared);
    material.insert(material.end(), secret.begin(), secret.end());
    const bool done = hkdf(salt, sizeof salt, material, KEY_INFO, sizeof KEY_INFO - 1, key);
    OPENSSL_cleanse(material.data(), material.size());
    OPENSSL_cleanse(shared, sizeof shared);
    return done;
}

bool DeriveMeetingKey(const std::vector<uint8_t>& secret, DatagramKey& key) {
    // An empty secret is refused here, while DeriveDatagramKey accepts one, because here nothing
    // else goes into the key.
    return !secret.empty() && hkdf(nullptr, 0, secret, MEETING_INFO, sizeof MEETING_INFO - 1, key);
}

void MakeTag(const DatagramKey& key, const uint8_t* bytes, size_t length, uint8_t* tag) {
    uint8_t full[32];
    unsigned int full_bytes = sizeof full;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, length, full, &full_bytes);
    // The tag is the first 16 of the 32 HMAC bytes; `tag` must have room for them.
    std::copy(full, full + TAG_BYTES, tag);
}

// A datagram shorter than a tag fails before the subtraction below could wrap. For 100 bytes the
// tag is computed over the first 84 and compared with the last 16.
bool TagMatches(const DatagramKey& key, const uint8_t* bytes, size_t length) {
    if (length < TAG_BYTES) {
        return false;
    }
    uint8_t expected[TAG_BYTES];
    MakeTag(key, bytes, length - TAG_BYTES, expected);
    // Takes the same time wherever the first difference lies, which memcmp does not promise.
    return CRYPTO_memcmp(expected, bytes + length - TAG_BYTES, TAG_BYTES) == 0;
}

// A match that is already held gets its new key in place, without moving m_next. Otherwise the
// slot filled longer ago is overwritten: after matches 5 and 6, setting 7 replaces 5.
void DatagramKeys::Set(uint16_t match, const DatagramKey& key) {
    for (Entry& entry : m_entries) {
        if (entry.used && entry.match == match) {
            entry.key = key;
            return;
        }
    }
    m_entries[m_next] = {true, match, key};
    m_next = (m_next + 1) % 2;
}

// The pointer leads into the table itself, so a later Set or Clear can change the key behind it.
// Null means no key is held for that match.
const DatagramKey* DatagramKeys::Find(uint16_t match) const {
    for (const Entry& entry : m_entries) {
        if (entry.used && entry.match == match) {
            return &entry.key;
        }
    }
    return nullptr;
}

void DatagramKeys::Clear() {
    for (Entry& entry : m_entries) {
        // Wiped with OPENSSL_cleanse because a compiler may drop an ordinary overwrite of memory
        // that is not read again.
        OPENSSL_cleanse(entry.key.data(), entry.key.size());
        entry = {};
    }
    m_next = 0;
}

} // namespace netplay
