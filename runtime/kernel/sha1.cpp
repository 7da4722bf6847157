#include "runtime/kernel/sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kernel {
namespace {

uint32_t rotl(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

} // namespace

Sha1::Sha1() : state_{{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, {0, 0}, {}} {}

void Sha1::block(const uint8_t* data) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = uint32_t{data[4 * t]} << 24 | uint32_t{data[4 * t + 1]} << 16 |
               uint32_t{data[4 * t + 2]} << 8 | data[4 * t + 3];
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    uint32_t a = state_.h[0], b = state_.h[1], c = state_.h[2], d = state_.h[3], e = state_.h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = next;
    }
    state_.h[0] += a;
    state_.h[1] += b;
    state_.h[2] += c;
    state_.h[3] += d;
    state_.h[4] += e;
}

void Sha1::Update(const void* data, size_t size) {
    // A guest may pass no buffer with a zero length; memcpy must not see it.
    if (size == 0) {
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t used = length() % 64;
    const uint64_t total = length() + size;
    state_.length[0] = static_cast<uint32_t>(total);
    state_.length[1] = static_cast<uint32_t>(total >> 32);
    if (used != 0) {
        const size_t take = std::min(size, 64 - used);
        std::memcpy(state_.buffer + used, bytes, take);
        bytes += take;
        size -= take;
        used += take;
        if (used < 64) {
            return;
        }
        block(state_.buffer);
    }
    while (size >= 64) {
        block(bytes);
        bytes += 64;
        size -= 64;
    }
    std::memcpy(state_.buffer, bytes, size);
}

Sha1::Digest Sha1::Final() {
    const uint64_t bits = length() * 8;
    static const uint8_t PAD[64] = {0x80};
    const size_t used = length() % 64;
    Update(PAD, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    Update(length, 8);
    Digest digest;
    for (int i = 0; i < 20; ++i) {
        digest[i] = static_cast<uint8_t>(state_.h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

Sha1::Digest Sha1Of(const void* data, size_t size) {
    Sha1 sha;
    sha.Update(data, size);
    return sha.Final();
}

Sha1::Digest HmacSha1(const uint8_t* key, size_t key_size, const uint8_t* first, size_t first_size,
                      const uint8_t* second, size_t second_size) {
    uint8_t block_key[64] = {};
    if (key_size > 64) {
        const Sha1::Digest hashed = Sha1Of(key, key_size);
        std::memcpy(block_key, hashed.data(), hashed.size());
    } else if (key_size > 0) {
        std::memcpy(block_key, key, key_size);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) {
        pad[i] = block_key[i] ^ 0x36;
    }
    Sha1 inner;
    inner.Update(pad, 64);
    inner.Update(first, first_size);
    inner.Update(second, second_size);
    const Sha1::Digest inner_digest = inner.Final();
    for (int i = 0; i < 64; ++i) {
        pad[i] = block_key[i] ^ 0x5C;
    }
    Sha1 outer;
    outer.Update(pad, 64);
    outer.Update(inner_digest.data(), inner_digest.size());
    return outer.Final();
}

void Rc4Key(Rc4State& state, const uint8_t* key, size_t key_size) {
    for (int i = 0; i < 256; ++i) {
        state.s[i] = static_cast<uint8_t>(i);
    }
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + state.s[i] + (key_size > 0 ? key[i % key_size] : 0));
        std::swap(state.s[i], state.s[j]);
    }
    state.i = 0;
    state.j = 0;
}

void Rc4Crypt(Rc4State& state, uint8_t* data, size_t size) {
    uint8_t i = state.i;
    uint8_t j = state.j;
    for (size_t n = 0; n < size; ++n) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + state.s[i]);
        std::swap(state.s[i], state.s[j]);
        data[n] ^= state.s[static_cast<uint8_t>(state.s[i] + state.s[j])];
    }
    state.i = i;
    state.j = j;
}

} // namespace kernel
