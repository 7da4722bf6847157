/*
 * Holds one list of the hooks with the argument words they pop, and expands it twice: into
 * function declarations and into constants named after the hook with Words added. The hook bodies
 * take their pop count from those constants, so a count is set in the list and nowhere else. It
 * must equal the number of words the guest pushes, including words the hook never reads, or the
 * guest's esp is wrong after the call. XNET_EDITION then binds the shared hooks to the addresses
 * of one edition, so an edition supplies a list of addresses and no code.
 */
#pragma once

// The guest side of the console network library: stdcall adapters that read their arguments at
// esp + 4 onward, leave the result in eax and pop their arguments. Each edition exports them under
// its own names with XNET_EDITION.

#include <cstdint>

#include "runtime/kernel/guest_abi.h"
#include "runtime/shell/x86_context.h"

// X(hook, popped argument words): the 37 hooks.
#define XNET_HOOKS(X)                                                                              \
    X(HookStartup, 1)                                                                              \
    X(HookWsaStartup, 2)                                                                           \
    X(HookStatus, 0)                                                                               \
    X(HookAcceptedOne, 1)                                                                          \
    X(HookAcceptedNone, 0)                                                                         \
    X(HookGetLastError, 0)                                                                         \
    X(HookRandom, 2)                                                                               \
    X(HookCreateKey, 2)                                                                            \
    X(HookRegisterKey, 2)                                                                          \
    X(HookUnregisterKey, 1)                                                                        \
    X(HookLocalAddress, 1)                                                                         \
    X(HookRecordToIpv4, 3)                                                                         \
    X(HookIpv4ToRecord, 3)                                                                         \
    X(HookLookupHost, 3)                                                                           \
    X(HookFreeLookup, 1)                                                                           \
    X(HookSocket, 3)                                                                               \
    X(HookCloseSocket, 1)                                                                          \
    X(HookShutdown, 2)                                                                             \
    X(HookIoctlSocket, 3)                                                                          \
    X(HookSetSockOpt, 5)                                                                           \
    X(HookGetSockOpt, 5)                                                                           \
    X(HookGetSockName, 3)                                                                          \
    X(HookBind, 3)                                                                                 \
    X(HookConnect, 3)                                                                              \
    X(HookListen, 2)                                                                               \
    X(HookAccept, 3)                                                                               \
    X(HookSelect, 5)                                                                               \
    X(HookRecvFrom, 6)                                                                             \
    X(HookRecv, 4)                                                                                 \
    X(HookSend, 4)                                                                                 \
    X(HookSendTo, 6)                                                                               \
    X(HookOverlappedRecvFrom, 9)                                                                   \
    X(HookOverlappedRecv, 7)                                                                       \
    X(HookOverlappedSendTo, 9)                                                                     \
    X(HookOverlappedSend, 7)                                                                       \
    X(HookOverlappedResult, 5)                                                                     \
    X(HookCancel, 1)

namespace xnet {

// The word count is dropped in this expansion. The semicolon belongs to the macro because the list
// puts nothing between its entries: X(HookBind, 3) turns into a complete declaration of HookBind.
#define XNET_DECLARE_HOOK(hook, words) void hook(X86Context& context, uint8_t* guest_base);
// A new list entry gets its declaration here and its constant below without further edits, but it
// still needs a body in hooks.cpp; without one the build fails at link time as soon as something
// refers to the hook.
XNET_HOOKS(XNET_DECLARE_HOOK)
#undef XNET_DECLARE_HOOK

// The popped argument words of each hook, for tests.
#define XNET_HOOK_WORDS(hook, words) inline constexpr uint32_t hook##Words = words;
XNET_HOOKS(XNET_HOOK_WORDS)
#undef XNET_HOOK_WORDS

} // namespace xnet

// One edition's network hooks from its list X(hook, address).
#define XNET_EXPORT(hook, address) GUEST_HOOK_EXPORT(xnet::hook, address)
// HOOK_LIST is itself a macro that takes a macro, in the same style as XNET_HOOKS. An entry
// X(HookBind, address) in it becomes GUEST_HOOK_EXPORT(xnet::HookBind, address). The hook name is
// qualified here, so an edition can use this outside the namespace, and its list gives addresses
// rather than word counts, which stay shared.
#define XNET_EDITION(HOOK_LIST) HOOK_LIST(XNET_EXPORT)
