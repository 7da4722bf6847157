// The host's error numbers and message flags in the guest's Windows Sockets terms.

#include <gtest/gtest.h>

#include <cerrno>

#include "host/winsock/socket_calls.h"

namespace {

namespace ws = host::winsock;

// The mapping is many to one, so a guest number does not lead back to one host error. EINPROGRESS
// shares 10035 with EAGAIN, which makes a connect under way look like WSAEWOULDBLOCK to the guest.
TEST(XnetErrors, HostErrorsMapToTheWindowsSocketsNumbers) {
    const struct {
        int host;
        int guest;
    } cases[] = {
        {EAGAIN, 10035},          {EWOULDBLOCK, 10035},     {EINPROGRESS, 10035},
        {ECONNRESET, 10054},      {ECONNREFUSED, 10061},    {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},   {EALREADY, 10037},        {ENOTSOCK, 10038},
        {EBADF, 10038},           {EMSGSIZE, 10040},        {ENOPROTOOPT, 10042},
        {EAFNOSUPPORT, 10047},    {ENETUNREACH, 10051},     {EHOSTUNREACH, 10065},
        {ETIMEDOUT, 10060},       {EISCONN, 10056},         {ENOTCONN, 10057},
        {EPIPE, 10058},           {EFAULT, 10014},          {EINTR, 10004},
        {EACCES, 10013},          {ENOBUFS, 10055},         {EMFILE, 10024},
        {EDESTADDRREQ, 10039},    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
        {ECONNABORTED, 10053},    {ENETDOWN, 10050},        {EHOSTDOWN, 10064},
        {EPROTONOSUPPORT, 10043}, {EINVAL, 10022},          {ENOENT, 10022},
    };
    for (const auto& c : cases) {
        // The host number is added to the message because the loop alone would not tell which row
        // failed.
        EXPECT_EQ(ws::ErrorFromErrno(c.host), c.guest) << "errno " << c.host;
    }
}

// The second argument says whether the flags are for a send. Sends gain 0x4000, MSG_NOSIGNAL on
// Linux, even when the guest passes no flags.
TEST(XnetErrors, MessageFlagsAreTranslatedAndSendsNeverRaiseSigpipe) {
    EXPECT_EQ(ws::HostMessageFlags(0, false), 0);
    EXPECT_EQ(ws::HostMessageFlags(ws::WIN_MSG_WAITALL, false), 0x100);
    EXPECT_EQ(ws::HostMessageFlags(ws::WIN_MSG_PEEK | ws::WIN_MSG_OOB, false), 0x3);
    EXPECT_EQ(ws::HostMessageFlags(0, true), 0x4000) << "no SIGPIPE on a closed stream";
    // 0x8000 has no host counterpart here and vanishes, leaving 0x4 for MSG_DONTROUTE plus 0x4000.
    EXPECT_EQ(ws::HostMessageFlags(ws::WIN_MSG_DONTROUTE | 0x8000, true), 0x4004)
        << "unknown guest bits are dropped";
}

} // namespace
