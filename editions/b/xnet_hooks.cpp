// Edition B's network hooks: their export names.

#include "runtime/devices/xnet/hooks.h"

// Pairs every network handler with the hex digits that complete its export name, from start-up and
// keys through sockets to the overlapped calls. The list is inert by itself: XNET_EDITION passes
// in a macro as X, which is then applied to each row. The digits carry no 0x and stand for text,
// so they must keep their eight places. Rows follow the handlers and not the digits, so the order
// of the numbers means nothing; what matters is that no two rows share the same digits. A new row
// needs the closing backslash unless it is the last.
#define EDITION_XNET_HOOKS(X)                                                                      \
    X(HookStartup, FFFF0055)                                                                       \
    X(HookWsaStartup, FFFF004B)                                                                    \
    X(HookStatus, FFFF0050)                                                                        \
    X(HookAcceptedOne, FFFF0059)                                                                   \
    X(HookAcceptedNone, FFFF0058)                                                                  \
    X(HookGetLastError, FFFF0045)                                                                  \
    X(HookRandom, FFFF0053)                                                                        \
    X(HookCreateKey, FFFF004D)                                                                     \
    X(HookRegisterKey, FFFF0054)                                                                   \
    X(HookUnregisterKey, FFFF0056)                                                                 \
    X(HookLocalAddress, FFFF0051)                                                                  \
    X(HookRecordToIpv4, FFFF0057)                                                                  \
    X(HookIpv4ToRecord, FFFF0052)                                                                  \
    X(HookLookupHost, FFFF004E)                                                                    \
    X(HookFreeLookup, FFFF004F)                                                                    \
    X(HookSocket, FFFF0069)                                                                        \
    X(HookCloseSocket, FFFF005C)                                                                   \
    X(HookShutdown, FFFF0068)                                                                      \
    X(HookIoctlSocket, FFFF0060)                                                                   \
    X(HookSetSockOpt, FFFF0067)                                                                    \
    X(HookGetSockOpt, FFFF005F)                                                                    \
    X(HookGetSockName, FFFF005E)                                                                   \
    X(HookBind, FFFF005B)                                                                          \
    X(HookConnect, FFFF005D)                                                                       \
    X(HookListen, FFFF0061)                                                                        \
    X(HookAccept, FFFF005A)                                                                        \
    X(HookSelect, FFFF0064)                                                                        \
    X(HookRecvFrom, FFFF0063)                                                                      \
    X(HookRecv, FFFF0062)                                                                          \
    X(HookSend, FFFF0065)                                                                          \
    X(HookSendTo, FFFF0066)                                                                        \
    X(HookOverlappedRecvFrom, FFFF0048)                                                            \
    X(HookOverlappedRecv, FFFF0047)                                                                \
    X(HookOverlappedSendTo, FFFF004A)                                                              \
    X(HookOverlappedSend, FFFF0049)                                                                \
    X(HookOverlappedResult, FFFF0046)                                                              \
    X(HookCancel, FFFF0044)

// Unlike the sound and console-services lists, this one goes in without extra addresses, so the
// rows are all that this edition provides for the network. The name is passed without parentheses
// and is expanded only inside XNET_EDITION, which also has to end its own definitions, as no
// semicolon follows.
XNET_EDITION(EDITION_XNET_HOOKS)
