#pragma once

// SHA-1 (the kernel's digest exports, and the release check of the game image).

#include <array>
#include <cstddef>
#include <cstdint>

namespace kernel {

class Sha1 {
public:
    static constexpr size_t DIGEST_BYTES = 20;
    using Digest = std::array<uint8_t, DIGEST_BYTES>;

    Sha1();
    void Update(const void* data, size_t size);
    Digest Final();

    // The running state, so that a guest context block can carry it between calls.
    struct State {
        uint32_t h[5];
        uint32_t length[2]; // bytes hashed so far, low word first
        uint8_t buffer[64];
    };
    const State& state() const { return state_; }
    explicit Sha1(const State& state) : state_(state) {}

private:
    State state_;
};

Sha1::Digest Sha1Of(const void* data, size_t size);

// HMAC-SHA1 over the concatenation of two parts.
Sha1::Digest HmacSha1(const uint8_t* key, size_t key_size, const uint8_t* first, size_t first_size,
                      const uint8_t* second, size_t second_size);

// RC4 key schedule and in-place cipher.
struct Rc4State {
    uint8_t s[256];
    uint8_t i;
    uint8_t j;
};
void Rc4Key(Rc4State& state, const uint8_t* key, size_t key_size);
void Rc4Crypt(Rc4State& state, uint8_t* data, size_t size);

} // namespace kernel
