// The kernel's digest and cipher exports. Their context blocks live in guest memory; a block or
// buffer that is not committed makes the call do nothing.

#include <cstring>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/sha1.h"

namespace kernel {
namespace {

using CC = CallingConvention;

// The guest's SHA context block: a finish flag, the digest, then the running state.
constexpr uint32_t SHA_CONTEXT_BYTES = 116;
constexpr uint32_t SHA_STATE_OFFSET = 24;
// loadSha and storeSha copy the whole state at this offset, so it has to end inside the guest's
// block.
static_assert(SHA_STATE_OFFSET + sizeof(Sha1::State) <= SHA_CONTEXT_BYTES);
constexpr uint32_t RC4_STATE_BYTES = 258;
// The RC4 handlers copy the struct to and from guest memory as raw bytes, so its size must equal
// the guest's block.
static_assert(sizeof(Rc4State) == RC4_STATE_BYTES);

// A context block or buffer of the call: null for address 0 or memory that is not committed. An
// empty input buffer is always usable.
uint8_t* block(uint32_t address, uint64_t size) {
    // Asks for writable memory even where the handler only reads the block, as xcShaFinal does
    // with its context.
    return address != 0 ? guest::WritableBytes(address, size) : nullptr;
}

const uint8_t* input(uint32_t address, uint64_t size) {
    if (size == 0) {
        return guest::ReadableBytes(address, 0);
    }
    return address != 0 ? guest::ReadableBytes(address, size) : nullptr;
}

Sha1 loadSha(const uint8_t* context) {
    Sha1::State state;
    // Copied out instead of used in place, as a guest address need not have the alignment the
    // state type wants.
    std::memcpy(&state, context + SHA_STATE_OFFSET, sizeof state);
    return Sha1(state);
}

void storeSha(uint8_t* context, const Sha1& sha) {
    // Touches the state bytes only; the 24 bytes in front of them stay as they were.
    std::memcpy(context + SHA_STATE_OFFSET, &sha.state(), sizeof(Sha1::State));
}

void xcShaInit(X86Context& c, uint8_t*) {
    uint8_t* context = block(guest::Arg(c, 0), SHA_CONTEXT_BYTES);
    if (context == nullptr) {
        return;
    }
    // Clears the flag and digest areas too, and has to come before storeSha or it would wipe the
    // initial state.
    std::memset(context, 0, SHA_CONTEXT_BYTES);
    storeSha(context, Sha1());
}

void xcShaUpdate(X86Context& c, uint8_t*) {
    uint8_t* context = block(guest::Arg(c, 0), SHA_CONTEXT_BYTES);
    const uint32_t length = guest::Arg(c, 2);
    const uint8_t* bytes = input(guest::Arg(c, 1), length);
    // Both pointers are tested before any change, so a refused call leaves the running hash as it
    // was.
    if (context == nullptr || bytes == nullptr) {
        return;
    }
    // The running state lives in the guest's block between calls, so a message can arrive in
    // pieces, provided xcShaInit has prepared the block.
    Sha1 sha = loadSha(context);
    sha.Update(bytes, length);
    storeSha(context, sha);
}

void xcShaFinal(X86Context& c, uint8_t*) {
    const uint8_t* context = block(guest::Arg(c, 0), SHA_CONTEXT_BYTES);
    uint8_t* digest = block(guest::Arg(c, 1), Sha1::DIGEST_BYTES);
    if (context == nullptr || digest == nullptr) {
        return;
    }
    // Finishes a host copy and does not store it back, so the guest's context is unchanged unless
    // the digest buffer overlaps it.
    Sha1 sha = loadSha(context);
    const Sha1::Digest result = sha.Final();
    std::memcpy(digest, result.data(), result.size());
}

void xcRc4Key(X86Context& c, uint8_t*) {
    uint8_t* state = block(guest::Arg(c, 0), RC4_STATE_BYTES);
    const uint32_t key_length = guest::Arg(c, 1);
    const uint8_t* key = input(guest::Arg(c, 2), key_length);
    if (state == nullptr || key == nullptr) {
        return;
    }
    // The schedule is built in a local and copied out at the end, so the key stays intact while it
    // is read even if it overlaps the state block. The old contents of that block do not matter.
    Rc4State rc4;
    Rc4Key(rc4, key, key_length);
    std::memcpy(state, &rc4, sizeof rc4);
}

void xcRc4Crypt(X86Context& c, uint8_t*) {
    uint8_t* state = block(guest::Arg(c, 0), RC4_STATE_BYTES);
    const uint32_t length = guest::Arg(c, 1);
    const uint32_t data_address = guest::Arg(c, 2);
    // The data is changed in place, hence the check for writing. With length 0 the address skips
    // the test for 0 in block.
    uint8_t* data =
        length != 0 ? block(data_address, length) : guest::WritableBytes(data_address, 0);
    if (state == nullptr || data == nullptr) {
        return;
    }
    Rc4State rc4;
    std::memcpy(&rc4, state, sizeof rc4);
    Rc4Crypt(rc4, data, length);
    // Writing the state back lets the next call go on in the key stream: 10 bytes and then 6 give
    // the same result as 16 at once.
    std::memcpy(state, &rc4, sizeof rc4);
}

void xcHmac(X86Context& c, uint8_t*) {
    const uint32_t key_length = guest::Arg(c, 1);
    const uint32_t first_length = guest::Arg(c, 3);
    const uint32_t second_length = guest::Arg(c, 5);
    const uint8_t* key = input(guest::Arg(c, 0), key_length);
    const uint8_t* first = input(guest::Arg(c, 2), first_length);
    const uint8_t* second = input(guest::Arg(c, 4), second_length);
    uint8_t* out = block(guest::Arg(c, 6), Sha1::DIGEST_BYTES);
    // One unusable buffer refuses the whole call and leaves the output untouched.
    if (key == nullptr || first == nullptr || second == nullptr || out == nullptr) {
        return;
    }
    const Sha1::Digest digest =
        HmacSha1(key, key_length, first, first_length, second, second_length);
    // The digest is complete before the output is written, so the output may overlap the key or
    // either input.
    std::memcpy(out, digest.data(), digest.size());
}

} // namespace

// The last number is the handler's argument count, one more than the highest index it reads:
// xcHmac reads 0 to 6 and is registered with 7. Keep the two in step.
void RegisterCryptoExports() {
    RegisterFunction("XcSHAInit", xcShaInit, CC::Stdcall, 1);
    RegisterFunction("XcSHAUpdate", xcShaUpdate, CC::Stdcall, 3);
    RegisterFunction("XcSHAFinal", xcShaFinal, CC::Stdcall, 2);
    RegisterFunction("XcRC4Key", xcRc4Key, CC::Stdcall, 3);
    RegisterFunction("XcRC4Crypt", xcRc4Crypt, CC::Stdcall, 3);
    RegisterFunction("XcHMAC", xcHmac, CC::Stdcall, 7);
}

} // namespace kernel
