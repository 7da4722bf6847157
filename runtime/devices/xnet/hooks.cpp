/*
 * Carries guest calls to the host side of the network library: a hook picks its argument words off
 * the guest stack by index, passes them to the matching function, and RETURN hands the result back
 * while popping the words. The hooks keep no state of their own. A failing call gives its failure
 * value as the result, and the guest then asks for the code through HookGetLastError on the same
 * thread. Several hooks leave some words unread, yet the full count is still popped.
 */
#include "runtime/devices/xnet/hooks.h"

#include "runtime/devices/xnet/addresses.h"
#include "runtime/devices/xnet/overlapped.h"
#include "runtime/devices/xnet/sockets.h"
#include "runtime/devices/xnet/xnet.h"

namespace xnet {

namespace {

// The status query's answer: the link is up at full speed.
constexpr uint32_t LINK_STATUS = 11;

// The index counts 32-bit words from 0, so index 0 is at esp + 4 and index 2 at esp + 12.
uint32_t arg(const X86Context& context, uint32_t index) {
    return guest::Arg(context, index);
}

} // namespace

// Pastes the hook's name into its word count: RETURN(HookBind, v) pops HookBindWords, which is 3.
// The value is worked out before guest::Return runs, so the arguments are read while they are
// still on the stack. Naming another hook here would pop that hook's count and leave the guest's
// esp wrong.
#define RETURN(hook, value) guest::Return(context, (value), hook##Words)

// Repeated calls are harmless, since Startup does its work once; the guest gets 0 either way and
// its one argument is not read.
void HookStartup(X86Context& context, uint8_t*) {
    Startup();
    RETURN(HookStartup, 0);
}

// The word at index 0 is popped but not passed on.
void HookWsaStartup(X86Context& context, uint8_t*) {
    RETURN(HookWsaStartup, WsaStartup(arg(context, 1)));
}

void HookStatus(X86Context& context, uint8_t*) {
    RETURN(HookStatus, LINK_STATUS);
}

// Gives the same 0 as HookAcceptedNone but pops one word instead of none. A stdcall function must
// pop exactly what its caller pushed, so one hook cannot serve both kinds of call.
void HookAcceptedOne(X86Context& context, uint8_t*) {
    RETURN(HookAcceptedOne, 0);
}

void HookAcceptedNone(X86Context& context, uint8_t*) {
    RETURN(HookAcceptedNone, 0);
}

// The value is per thread, so a failure on one guest thread does not show up on another.
void HookGetLastError(X86Context& context, uint8_t*) {
    RETURN(HookGetLastError, static_cast<uint32_t>(LastError()));
}

void HookRandom(X86Context& context, uint8_t*) {
    RETURN(HookRandom, RandomBytes(arg(context, 0), arg(context, 1)));
}

void HookCreateKey(X86Context& context, uint8_t*) {
    RETURN(HookCreateKey, CreateKey(arg(context, 0), arg(context, 1)));
}

// Two words are popped, but the key is registered from the first alone.
void HookRegisterKey(X86Context& context, uint8_t*) {
    RETURN(HookRegisterKey, RegisterKey(arg(context, 0)));
}

void HookUnregisterKey(X86Context& context, uint8_t*) {
    RETURN(HookUnregisterKey, 0);
}

void HookLocalAddress(X86Context& context, uint8_t*) {
    RETURN(HookLocalAddress, LocalAddressRecord(arg(context, 0)));
}

// Index 1 is skipped: the inputs are the words at 0 and 2.
void HookRecordToIpv4(X86Context& context, uint8_t*) {
    RETURN(HookRecordToIpv4, RecordToIpv4(arg(context, 0), arg(context, 2)));
}

void HookIpv4ToRecord(X86Context& context, uint8_t*) {
    RETURN(HookIpv4ToRecord, Ipv4ToRecord(arg(context, 0), arg(context, 1), arg(context, 2)));
}

void HookLookupHost(X86Context& context, uint8_t*) {
    RETURN(HookLookupHost, LookupHost(arg(context, 0), arg(context, 1), arg(context, 2)));
}

void HookFreeLookup(X86Context& context, uint8_t*) {
    RETURN(HookFreeLookup, FreeLookup(arg(context, 0)));
}

void HookSocket(X86Context& context, uint8_t*) {
    RETURN(HookSocket, Socket(arg(context, 0), arg(context, 1), arg(context, 2)));
}

void HookCloseSocket(X86Context& context, uint8_t*) {
    RETURN(HookCloseSocket, CloseSocket(arg(context, 0)));
}

void HookShutdown(X86Context& context, uint8_t*) {
    RETURN(HookShutdown, Shutdown(arg(context, 0), arg(context, 1)));
}

void HookIoctlSocket(X86Context& context, uint8_t*) {
    RETURN(HookIoctlSocket, IoctlSocket(arg(context, 0), arg(context, 1), arg(context, 2)));
}

void HookSetSockOpt(X86Context& context, uint8_t*) {
    RETURN(HookSetSockOpt, SetSockOpt(arg(context, 0), arg(context, 1), arg(context, 2),
                                      arg(context, 3), arg(context, 4)));
}

void HookGetSockOpt(X86Context& context, uint8_t*) {
    RETURN(HookGetSockOpt, GetSockOpt(arg(context, 0), arg(context, 1), arg(context, 2),
                                      arg(context, 3), arg(context, 4)));
}

void HookGetSockName(X86Context& context, uint8_t*) {
    RETURN(HookGetSockName, GetSockName(arg(context, 0), arg(context, 1), arg(context, 2)));
}

// The third word, the address length in the sockets call, is popped unread; HookConnect does the
// same.
void HookBind(X86Context& context, uint8_t*) {
    RETURN(HookBind, Bind(arg(context, 0), arg(context, 1)));
}

void HookConnect(X86Context& context, uint8_t*) {
    RETURN(HookConnect, Connect(arg(context, 0), arg(context, 1)));
}

void HookListen(X86Context& context, uint8_t*) {
    RETURN(HookListen, Listen(arg(context, 0), arg(context, 1)));
}

void HookAccept(X86Context& context, uint8_t*) {
    RETURN(HookAccept, Accept(arg(context, 0), arg(context, 1), arg(context, 2)));
}

// Skips index 0, the descriptor count that Winsock's select ignores too.
void HookSelect(X86Context& context, uint8_t*) {
    RETURN(HookSelect, Select(arg(context, 1), arg(context, 2), arg(context, 3), arg(context, 4)));
}

// Index 3, the flags word of the sockets call, is not passed on, so the source address and its
// length come from indexes 4 and 5.
void HookRecvFrom(X86Context& context, uint8_t*) {
    RETURN(HookRecvFrom, RecvFrom(arg(context, 0), arg(context, 1), arg(context, 2),
                                  arg(context, 4), arg(context, 5)));
}

void HookRecv(X86Context& context, uint8_t*) {
    RETURN(HookRecv, Recv(arg(context, 0), arg(context, 1), arg(context, 2), arg(context, 3)));
}

void HookSend(X86Context& context, uint8_t*) {
    RETURN(HookSend, Send(arg(context, 0), arg(context, 1), arg(context, 2), arg(context, 3)));
}

// The destination is at index 4; the flags at 3 and the address length at 5 are left unread.
void HookSendTo(X86Context& context, uint8_t*) {
    RETURN(HookSendTo, SendTo(arg(context, 0), arg(context, 1), arg(context, 2), arg(context, 4)));
}

// Passes eight of the nine words; index 8, where Winsock's call has its completion routine, is
// popped unread.
void HookOverlappedRecvFrom(X86Context& context, uint8_t*) {
    RETURN(HookOverlappedRecvFrom,
           IssueOverlapped(arg(context, 0), arg(context, 1), arg(context, 2), arg(context, 3),
                           arg(context, 4), arg(context, 5), arg(context, 6), arg(context, 7)));
}

// This form has no source words, so the overlapped block sits at index 5 instead of 7. The two
// zeros tell IssueOverlapped that no source address is wanted.
void HookOverlappedRecv(X86Context& context, uint8_t*) {
    RETURN(HookOverlappedRecv,
           IssueOverlapped(arg(context, 0), arg(context, 1), arg(context, 2), arg(context, 3),
                           arg(context, 4), 0, 0, arg(context, 5)));
}

// The destination is at index 5 and the overlapped block at 7; indexes 4, 6 and 8 are not used.
void HookOverlappedSendTo(X86Context& context, uint8_t*) {
    RETURN(HookOverlappedSendTo,
           IssueOverlappedSend(arg(context, 0), arg(context, 1), arg(context, 2), arg(context, 3),
                               arg(context, 5), arg(context, 7)));
}

// The 0 in the destination's place makes the send go out on the connected socket.
void HookOverlappedSend(X86Context& context, uint8_t*) {
    RETURN(HookOverlappedSend,
           IssueOverlappedSend(arg(context, 0), arg(context, 1), arg(context, 2), arg(context, 3),
                               0, arg(context, 5)));
}

// The word at index 0 is not used, because a pending request is found by the address of its
// overlapped block.
void HookOverlappedResult(X86Context& context, uint8_t*) {
    RETURN(HookOverlappedResult,
           OverlappedResult(arg(context, 1), arg(context, 2), arg(context, 3), arg(context, 4)));
}

void HookCancel(X86Context& context, uint8_t*) {
    RETURN(HookCancel, CancelReceives(arg(context, 0)));
}

#undef RETURN

} // namespace xnet
