// Edition A's network hooks: their export names.

#include "runtime/devices/xnet/hooks.h"

// Pairs each network handler with the bare hex digits of the function it stands for. Here each
// handler appears once, with one entry for each socket call, so a call's two forms, such as
// HookRecvFrom and HookOverlappedRecvFrom, are separate entries with digits of their own. The FFFF
// entries run from FFFF0035 to FFFF003D, just above the sound list's highest, FFFF0034; a new one
// must avoid the values used in both lists. The order of the entries does not follow the order of
// the digits, so look for a duplicate by value, not by place.
#define EDITION_XNET_HOOKS(X)                                                                      \
    X(HookStartup, 00322CA1)                                                                       \
    X(HookWsaStartup, 00322CB8)                                                                    \
    X(HookStatus, 00280F06)                                                                        \
    X(HookAcceptedOne, 00333D1E)                                                                   \
    X(HookAcceptedNone, 00333E1B)                                                                  \
    X(HookGetLastError, 00320943)                                                                  \
    X(HookRandom, 003228CA)                                                                        \
    X(HookCreateKey, FFFF0036)                                                                     \
    X(HookRegisterKey, 003228D5)                                                                   \
    X(HookUnregisterKey, 003228E0)                                                                 \
    X(HookLocalAddress, 00322965)                                                                  \
    X(HookRecordToIpv4, 003228EB)                                                                  \
    X(HookIpv4ToRecord, 00322A6E)                                                                  \
    X(HookLookupHost, 0032290D)                                                                    \
    X(HookFreeLookup, 00322924)                                                                    \
    X(HookSocket, 00322970)                                                                        \
    X(HookCloseSocket, 0032297B)                                                                   \
    X(HookShutdown, 00322986)                                                                      \
    X(HookIoctlSocket, 00322991)                                                                   \
    X(HookSetSockOpt, 0032299C)                                                                    \
    X(HookGetSockOpt, FFFF003A)                                                                    \
    X(HookGetSockName, FFFF0039)                                                                   \
    X(HookBind, 003229AB)                                                                          \
    X(HookConnect, 003229B6)                                                                       \
    X(HookListen, FFFF003B)                                                                        \
    X(HookAccept, FFFF0037)                                                                        \
    X(HookSelect, 003229C1)                                                                        \
    X(HookRecvFrom, 003229F9)                                                                      \
    X(HookRecv, FFFF003C)                                                                          \
    X(HookSend, FFFF003D)                                                                          \
    X(HookSendTo, 00322A17)                                                                        \
    X(HookOverlappedRecvFrom, FFFF0035)                                                            \
    X(HookOverlappedRecv, 003229EA)                                                                \
    X(HookOverlappedSendTo, 00322A26)                                                              \
    X(HookOverlappedSend, 00322A08)                                                                \
    X(HookOverlappedResult, 003229D0)                                                              \
    X(HookCancel, 003229DF)

// Only the list is passed: unlike the sound and console-services hooks, the network hooks need no
// further numbers from the edition. The macro has to be used after the list is defined and outside
// any function.
XNET_EDITION(EDITION_XNET_HOOKS)
