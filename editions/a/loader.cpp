// Edition A's asynchronous loader and middleware lock: the loader's guest words, the drain the
// netplay session asks for, and the hooks on the loader's passes and the middleware's lock.

#include "runtime/training/aio/loader.h"
#include "runtime/shell/game_code.h"
#include "runtime/training/aio/middleware_lock.h"
#include "runtime/training/game_adapter.h"

namespace {

const aio::LoaderData LOADER = {
    .manager_word = 0x005F0E90,
    .pending_words = {0x005F0E70, 0x005F0F64},
    .loader_step = 0x0028A750,
    .worker_pass = 0x002911A0,
    .noted_block = 0x005F0E18,
    .noted_block_bytes = 28,
    .manager_noted = {{16, 8}, {56, 4}},
};

const cri::StartFlag START_FLAG = {
    .flag = 0x004A0AA0,
    .started = 0x004A0AA4,
    .start = 0x001ED067,
    .start_argument = 0xF0000001,
};

} // namespace

bool GameAdapter::DrainLoader(X86Context& context, uint32_t limit_ms) {
    return aio::DrainLoader(LOADER, context, limit_ms);
}

extern "C" {

// The loader's worker pass (ecx: the manager).
void sub_002911A0(X86Context& context, uint8_t* guest_base) {
    aio::WorkerPass(context, guest_base, OWN_FUNCTION(002911A0));
}

// The game's per-frame loader service, on the main thread.
void sub_002917B0(X86Context& context, uint8_t* guest_base) {
    aio::Service(LOADER, context, guest_base, OWN_FUNCTION(002917B0));
}

// The middleware's lock entries.
void sub_002427D0(X86Context& context, uint8_t* guest_base) {
    cri::LockEntry(context, guest_base, OWN_FUNCTION(002427D0));
}
void sub_002483C0(X86Context& context, uint8_t* guest_base) {
    cri::LockEntry(context, guest_base, OWN_FUNCTION(002483C0));
}
void sub_00248470(X86Context& context, uint8_t* guest_base) {
    cri::LockEntry(context, guest_base, OWN_FUNCTION(00248470));
}

// Its unlock entries.
void sub_00242A90(X86Context& context, uint8_t* guest_base) {
    cri::UnlockEntry(context, guest_base, OWN_FUNCTION(00242A90));
}
void sub_002483E0(X86Context& context, uint8_t* guest_base) {
    cri::UnlockEntry(context, guest_base, OWN_FUNCTION(002483E0));
}
void sub_00248490(X86Context& context, uint8_t* guest_base) {
    cri::UnlockEntry(context, guest_base, OWN_FUNCTION(00248490));
}

// Entries that run under the lock.
void sub_00243350(X86Context& context, uint8_t* guest_base) {
    cri::LockedEntry(context, guest_base, OWN_FUNCTION(00243350));
}
void sub_00224BD0(X86Context& context, uint8_t* guest_base) {
    cri::LockedEntry(context, guest_base, OWN_FUNCTION(00224BD0));
}

// Whether the calling thread holds the lock.
void sub_0024BB10(X86Context& context, uint8_t* guest_base) {
    cri::HeldEntry(context, guest_base);
}

// The middleware's wait for its start flag.
void sub_002406F0(X86Context& context, uint8_t*) {
    cri::WaitForStart(START_FLAG, context);
}

} // extern "C"
