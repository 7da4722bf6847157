#include "runtime/kernel/sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

// The digest runs on the library's code, which uses the processor's SHA instructions; its
// low-level interface is the one that exposes the running state the guest carries.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace kernel {
namespace {

// The guest keeps the running state in its own layout (byte count, raw block); the library
// keeps a bit count. Both hold the partial block as raw bytes.
SHA_CTX ToContext(const Sha1::State& state) {
    SHA_CTX context{};
    context.h0 = state.h[0];
    context.h1 = state.h[1];
    context.h2 = state.h[2];
    context.h3 = state.h[3];
    context.h4 = state.h[4];
    const uint64_t bytes = state.length[0] | uint64_t{state.length[1]} << 32;
    const uint64_t bits = bytes << 3;
    context.Nl = static_cast<SHA_LONG>(bits);
    context.Nh = static_cast<SHA_LONG>(bits >> 32);
    context.num = static_cast<unsigned int>(bytes % 64);
    static_assert(sizeof(context.data) == sizeof(state.buffer));
    std::memcpy(context.data, state.buffer, sizeof(state.buffer));
    return context;
}

void FromContext(const SHA_CTX& context, Sha1::State& state) {
    state.h[0] = context.h0;
    state.h[1] = context.h1;
    state.h[2] = context.h2;
    state.h[3] = context.h3;
    state.h[4] = context.h4;
    const uint64_t bytes = (uint64_t{context.Nh} << 32 | context.Nl) >> 3;
    state.length[0] = static_cast<uint32_t>(bytes);
    state.length[1] = static_cast<uint32_t>(bytes >> 32);
    std::memcpy(state.buffer, context.data, sizeof(state.buffer));
}

} // namespace

Sha1::Sha1() : state_{{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, {0, 0}, {}} {}

void Sha1::Update(const void* data, size_t size) {
    // A guest may pass no buffer with a zero length; the library must not see it.
    if (size == 0) {
        return;
    }
    SHA_CTX context = ToContext(state_);
    SHA1_Update(&context, data, size);
    FromContext(context, state_);
}

Sha1::Digest Sha1::Final() {
    SHA_CTX context = ToContext(state_);
    Digest digest;
    SHA1_Final(digest.data(), &context);
    FromContext(context, state_);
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
