/*
 * Checks SHA-1, HMAC-SHA1 and RC4 against published test vectors, first through the C++ functions
 * and then through the guest exports. hex() turns results into lowercase text that compares
 * directly with the strings in the tables. The vector tests also split inputs over several calls
 * or parts, which must not change the result. The export test lays contexts, keys and text out in
 * one guest block and passes guest addresses instead of pointers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/kernel/sha1.h"
#include "tests/fixtures/edition/guest_memory.h"

namespace {

std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    // Two digits and the terminator. The %02x keeps a leading zero, so 0x0a gives "0a" and a
    // 20-byte digest gives 40 characters.
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string hex(const kernel::Sha1::Digest& digest) {
    return hex(digest.data(), digest.size());
}

TEST(CryptoTest, Sha1PublishedVectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(kernel::Sha1Of(c.input.data(), c.input.size())), c.digest)
            << c.input.substr(0, 16);
        // Fed in uneven pieces, the digest is the same.
        kernel::Sha1 sha;
        // Pieces of 1, 4, 13, 40, 24 and so on, never above 97; min() cuts the last one, so "abc"
        // goes in as 1 and 2 bytes. The position must advance by the old step before the step
        // changes, or bytes would be skipped. The empty input skips the loop, so Final runs
        // without an Update.
        for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 97 + 1) {
            sha.Update(c.input.data() + at, std::min(step, c.input.size() - at));
        }
        EXPECT_EQ(hex(sha.Final()), c.digest);
    }
}

// The key lengths lie on both sides of SHA-1's 64-byte block: 4 and 20 bytes are padded, while 80
// bytes are hashed down first.
TEST(CryptoTest, HmacSha1PublishedVectors) {
    struct Case {
        std::string key, data;
        const char* digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Case& c : cases) {
        const auto* key = reinterpret_cast<const uint8_t*>(c.key.data());
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        // A null second part of length 0 adds nothing to the message.
        EXPECT_EQ(hex(kernel::HmacSha1(key, c.key.size(), data, c.data.size(), nullptr, 0)),
                  c.digest);
        const size_t half = c.data.size() / 2; // the two parts are one message
        EXPECT_EQ(
            hex(kernel::HmacSha1(key, c.key.size(), data, half, data + half, c.data.size() - half)),
            c.digest);
    }
}

TEST(CryptoTest, Rc4PublishedVectors) {
    struct Case {
        std::string key, plain;
        const char* cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Case& c : cases) {
        kernel::Rc4State state;
        kernel::Rc4Key(state, reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size());
        std::string data = c.plain;
        // In two calls: the state carries on.
        kernel::Rc4Crypt(state, reinterpret_cast<uint8_t*>(data.data()), 3);
        // Encryption is in place. Each plain text in the table is longer than 3 bytes, so the
        // subtraction cannot wrap.
        kernel::Rc4Crypt(state, reinterpret_cast<uint8_t*>(data.data()) + 3, data.size() - 3);
        EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()), c.cipher);
    }
}

TEST(CryptoTest, GuestExportsUseGuestBlocks) {
    GuestCall guest;
    const uint32_t heap = memory::AllocateSystem(4096, 16);
    uint8_t* m = guest.base();
    const uint32_t context = heap;
    const uint32_t text = heap + 256;
    const uint32_t digest = heap + 512;
    std::memcpy(m + text, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56);
    guest.call("XcSHAInit", {context});
    guest.call("XcSHAUpdate", {context, text, 20});
    // 20 and 36 bytes make up the 56, so the digest must equal that of the whole text.
    guest.call("XcSHAUpdate", {context, text + 20, 36});
    guest.call("XcSHAFinal", {context, digest});
    EXPECT_EQ(hex(m + digest, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    const uint32_t key = heap + 600;
    std::memcpy(m + key, "Jefe", 4);
    std::memcpy(m + text, "what do ya want for nothing?", 28);
    // The 28 bytes are passed as parts of 10 and 18. Here each pointer comes before its length;
    // the RC4 exports below take the length first.
    guest.call("XcHMAC", {key, 4, text, 10, text + 10, 18, digest});
    EXPECT_EQ(hex(m + digest, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");

    const uint32_t rc4 = heap + 1024;
    std::memcpy(m + key, "Secret", 6);
    std::memcpy(m + text, "Attack at dawn", 14);
    guest.call("XcRC4Key", {rc4, 6, key});
    guest.call("XcRC4Crypt", {rc4, 14, text});
    EXPECT_EQ(hex(m + text, 14), "4543cb48deea40ac797757fb1333");

    // Blocks in memory that is not there: nothing happens, nothing breaks.
    guest.call("XcSHAUpdate", {context, 0x00300000, 16});
    guest.call("XcSHAFinal", {0x00300000, digest});
    guest.call("XcRC4Crypt", {rc4, 0x1000, heap + 4000}); // runs past the block's pages
    EXPECT_EQ(hex(m + text, 14), "4543cb48deea40ac797757fb1333");
}

} // namespace
