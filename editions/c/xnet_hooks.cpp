// Edition C's network hooks: their export names.

#include "runtime/devices/xnet/hooks.h"

// Each row pairs one handler with the bare hex digits of its export name, and here no handler and
// no number occurs twice. The digits have no 0x, since they are text for a name. The plain and the
// overlapped forms of Recv, RecvFrom, Send and SendTo have separate rows, so moving one of them
// leaves its partner's number untouched. The rows are grouped by purpose and not sorted by number:
// RecvFrom stands before Recv although its number is higher, so a new row's place says nothing
// about its address. Each line but the last must end in a backslash, or the table stops there.
#define EDITION_XNET_HOOKS(X)                                                                      \
    X(HookStartup, 004905F3)                                                                       \
    X(HookWsaStartup, 0049060A)                                                                    \
    X(HookStatus, 002EC597)                                                                        \
    X(HookAcceptedOne, 00453066)                                                                   \
    X(HookAcceptedNone, 00453163)                                                                  \
    X(HookGetLastError, 004907E5)                                                                  \
    X(HookRandom, 0048FDDA)                                                                        \
    X(HookCreateKey, 0048FDE5)                                                                     \
    X(HookRegisterKey, 0048FDF0)                                                                   \
    X(HookUnregisterKey, 0048FDFB)                                                                 \
    X(HookLocalAddress, 0048FEA2)                                                                  \
    X(HookRecordToIpv4, 0048FE06)                                                                  \
    X(HookIpv4ToRecord, 00490205)                                                                  \
    X(HookLookupHost, 0048FE4A)                                                                    \
    X(HookFreeLookup, 0048FE61)                                                                    \
    X(HookSocket, 0048FEE5)                                                                        \
    X(HookCloseSocket, 0048FEF0)                                                                   \
    X(HookShutdown, 0048FEFB)                                                                      \
    X(HookIoctlSocket, 0048FF06)                                                                   \
    X(HookSetSockOpt, 0048FF11)                                                                    \
    X(HookGetSockOpt, 0048FF20)                                                                    \
    X(HookGetSockName, 0048FF2F)                                                                   \
    X(HookBind, 0048FF45)                                                                          \
    X(HookConnect, 0048FF50)                                                                       \
    X(HookListen, 0048FF5B)                                                                        \
    X(HookAccept, 0048FF66)                                                                        \
    X(HookSelect, 0048FF71)                                                                        \
    X(HookRecvFrom, 0048FFB4)                                                                      \
    X(HookRecv, 0048FF9A)                                                                          \
    X(HookSend, 0048FFD2)                                                                          \
    X(HookSendTo, 0048FFEC)                                                                        \
    X(HookOverlappedRecvFrom, 0048FFC3)                                                            \
    X(HookOverlappedRecv, 0048FFA5)                                                                \
    X(HookOverlappedSendTo, 0048FFFB)                                                              \
    X(HookOverlappedSend, 0048FFDD)                                                                \
    X(HookOverlappedResult, 0048FF80)                                                              \
    X(HookCancel, 0048FF8F)

// Only the table's name is passed, and it is expanded when the receiving macro applies it to an X.
// Unlike the sound and console-services tables, this one needs no further values beside it, so an
// edition's network numbers are all in the rows above.
XNET_EDITION(EDITION_XNET_HOOKS)
