// The kernel's digest and cipher exports. Their context blocks live in guest memory; a block or
// buffer that is not committed makes the call do nothing.

#include <cstring>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sha1.h"

namespace kernel {
namespace {

using CC = CallingConvention;

// The guest's SHA context block: a finish flag, the digest, then the running state.
constexpr uint32_t SHA_CONTEXT_BYTES = 116;
constexpr uint32_t SHA_STATE_OFFSET = 24;
static_assert(SHA_STATE_OFFSET + sizeof(Sha1::State) <= SHA_CONTEXT_BYTES);
constexpr uint32_t RC4_STATE_BYTES = 258;
static_assert(sizeof(Rc4State) == RC4_STATE_BYTES);

bool usable(uint32_t address, uint64_t size) {
    return address != 0 && memory::IsCommitted(address, size);
}

Sha1 loadSha(const uint8_t* context) {
    Sha1::State state;
    std::memcpy(&state, context + SHA_STATE_OFFSET, sizeof state);
    return Sha1(state);
}

void storeSha(uint8_t* context, const Sha1& sha) {
    std::memcpy(context + SHA_STATE_OFFSET, &sha.state(), sizeof(Sha1::State));
}

void xcShaInit(X86Context& c, uint8_t* m) {
    const uint32_t context = StackArgument(c, m, 0);
    if (!usable(context, SHA_CONTEXT_BYTES)) {
        return;
    }
    std::memset(m + context, 0, SHA_CONTEXT_BYTES);
    storeSha(m + context, Sha1());
}

void xcShaUpdate(X86Context& c, uint8_t* m) {
    const uint32_t context = StackArgument(c, m, 0);
    const uint32_t input = StackArgument(c, m, 1);
    const uint32_t length = StackArgument(c, m, 2);
    if (!usable(context, SHA_CONTEXT_BYTES) || (length != 0 && !usable(input, length))) {
        return;
    }
    Sha1 sha = loadSha(m + context);
    sha.Update(m + input, length);
    storeSha(m + context, sha);
}

void xcShaFinal(X86Context& c, uint8_t* m) {
    const uint32_t context = StackArgument(c, m, 0);
    const uint32_t digest = StackArgument(c, m, 1);
    if (!usable(context, SHA_CONTEXT_BYTES) || !usable(digest, Sha1::DIGEST_BYTES)) {
        return;
    }
    Sha1 sha = loadSha(m + context);
    const Sha1::Digest result = sha.Final();
    std::memcpy(m + digest, result.data(), result.size());
}

void xcRc4Key(X86Context& c, uint8_t* m) {
    const uint32_t state = StackArgument(c, m, 0);
    const uint32_t key_length = StackArgument(c, m, 1);
    const uint32_t key = StackArgument(c, m, 2);
    if (!usable(state, RC4_STATE_BYTES) || (key_length != 0 && !usable(key, key_length))) {
        return;
    }
    Rc4State rc4;
    Rc4Key(rc4, m + key, key_length);
    std::memcpy(m + state, &rc4, sizeof rc4);
}

void xcRc4Crypt(X86Context& c, uint8_t* m) {
    const uint32_t state = StackArgument(c, m, 0);
    const uint32_t length = StackArgument(c, m, 1);
    const uint32_t data = StackArgument(c, m, 2);
    if (!usable(state, RC4_STATE_BYTES) || (length != 0 && !usable(data, length))) {
        return;
    }
    Rc4State rc4;
    std::memcpy(&rc4, m + state, sizeof rc4);
    Rc4Crypt(rc4, m + data, length);
    std::memcpy(m + state, &rc4, sizeof rc4);
}

void xcHmac(X86Context& c, uint8_t* m) {
    const uint32_t key = StackArgument(c, m, 0);
    const uint32_t key_length = StackArgument(c, m, 1);
    const uint32_t first = StackArgument(c, m, 2);
    const uint32_t first_length = StackArgument(c, m, 3);
    const uint32_t second = StackArgument(c, m, 4);
    const uint32_t second_length = StackArgument(c, m, 5);
    const uint32_t out = StackArgument(c, m, 6);
    if ((key_length != 0 && !usable(key, key_length)) ||
        (first_length != 0 && !usable(first, first_length)) ||
        (second_length != 0 && !usable(second, second_length)) ||
        !usable(out, Sha1::DIGEST_BYTES)) {
        return;
    }
    const Sha1::Digest digest =
        HmacSha1(m + key, key_length, m + first, first_length, m + second, second_length);
    std::memcpy(m + out, digest.data(), digest.size());
}

} // namespace

void RegisterCryptoExports() {
    RegisterFunction("XcSHAInit", xcShaInit, CC::Stdcall, 1);
    RegisterFunction("XcSHAUpdate", xcShaUpdate, CC::Stdcall, 3);
    RegisterFunction("XcSHAFinal", xcShaFinal, CC::Stdcall, 2);
    RegisterFunction("XcRC4Key", xcRc4Key, CC::Stdcall, 3);
    RegisterFunction("XcRC4Crypt", xcRc4Crypt, CC::Stdcall, 3);
    RegisterFunction("XcHMAC", xcHmac, CC::Stdcall, 7);
}

} // namespace kernel
