// The socket calls on real loopback sockets, as loopback instance 3 (127.0.0.3); bare host sockets
// on other loopback addresses stand in for the other instances.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/devices/xnet/socket_table.h"
#include "tests/xnet/xnet_fixture.h"

namespace {

using namespace xnettest;
using Clock = std::chrono::steady_clock;

constexpr uint32_t INSTANCE = 3;
// Winsock uses all ones both for a failed call and for an invalid socket handle, so one constant
// serves calls that return a status and calls that return a handle.
constexpr uint32_t FAILED = 0xFFFFFFFF;
constexpr uint32_t UDP = 2;
constexpr uint32_t TCP = 1;
constexpr uint32_t AF_INET = 2;

// Runs the guest's socket calls one by one through their hooks, passing structures that the
// helpers lay out in guest memory as 32-bit words. Most tests open sockets with `socket` or
// `boundUdp`, ask the host's choice of port with `portOf`, and check a failure by its return value
// and then by `lastError`. The library is started once for the whole suite, so handle numbers run
// on from test to test, while the sockets themselves are closed after each one.
class Sockets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UseInstance(INSTANCE); }
    // Lets a test leave its sockets open at the end, even when an ASSERT returns early, without
    // keeping ports bound for the next test.
    void TearDown() override { xnet::CloseAllSockets(); }

    uint32_t lastError() { return XNET_CALL(call, HookGetLastError); }
    uint32_t socket(uint32_t type = UDP) { return XNET_CALL(call, HookSocket, AF_INET, type, 0); }
    // A UDP socket bound to this instance's `port` (0: any).
    uint32_t boundUdp(uint16_t port = 0) {
        const uint32_t handle = socket();
        EXPECT_EQ(XNET_CALL(call, HookBind, handle, GuestEndpoint(0, port), 16), 0u);
        return handle;
    }
    // The first word of the address holds the family in its low half and the port, in network
    // order, in its high half. Port 7000 (0x1B58) makes the word 0x581B0002; the shift leaves
    // 0x581B and the swap gives 0x1B58 again.
    uint16_t portOf(uint32_t handle) {
        const uint32_t name = Alloc(16);
        const uint32_t length = Alloc(4);
        EXPECT_EQ(XNET_CALL(call, HookGetSockName, handle, name, length), 0u);
        return Net16(static_cast<uint16_t>(Word(name) >> 16));
    }
    // FIONBIO reads its argument through a guest pointer, and a nonzero word there switches
    // waiting off.
    uint32_t setNonBlocking(uint32_t handle) {
        const uint32_t on = Alloc(4);
        SetWord(on, 1);
        return XNET_CALL(call, HookIoctlSocket, handle, ws::WIN_FIONBIO, on);
    }
    // A guest fd_set holding `handles`.
    uint32_t set(std::initializer_list<uint32_t> handles) {
        // A Winsock fd_set is a count followed by a list of handles, not a bit map. Room for the
        // full 64 entries is taken whatever the count, so the set has its real size of 260 bytes.
        const uint32_t at = Alloc(4 + 64 * 4);
        SetWord(at, static_cast<uint32_t>(handles.size()));
        uint32_t slot = 0;
        for (const uint32_t handle : handles) {
            SetWord(at + 4 + 4 * slot++, handle);
        }
        return at;
    }
    uint32_t timeValue(int32_t seconds, int32_t microseconds) {
        const uint32_t at = Alloc(8);
        SetWord(at, static_cast<uint32_t>(seconds));
        SetWord(at + 4, static_cast<uint32_t>(microseconds));
        return at;
    }

    // Used by the test's own thread only; a test that closes a socket from a second thread makes a
    // separate HookCall there.
    HookCall call;
};

// The exact numbers hold only if no socket was opened earlier in the process, so this test has to
// stay ahead of others that open one. Handles go up in steps of 4, and the refused calls must each
// leave their own error code.
TEST_F(Sockets, HandlesCountFromTheFirstAndBadFamiliesAndTypesAreRefused) {
    const uint32_t first = socket();
    EXPECT_EQ(first, 0x100u) << "the first socket of the process";
    EXPECT_EQ(socket(), 0x104u);
    EXPECT_EQ(XNET_CALL(call, HookSocket, AF_INET, 3, 0), FAILED);
    EXPECT_EQ(lastError(), 10044u);
    EXPECT_EQ(XNET_CALL(call, HookSocket, 23, UDP, 0), FAILED);
    EXPECT_EQ(lastError(), 10047u);
    EXPECT_EQ(XNET_CALL(call, HookCloseSocket, 0x999), FAILED);
    EXPECT_EQ(lastError(), 10038u);
    EXPECT_EQ(XNET_CALL(call, HookCloseSocket, first), 0u);
    // If the number were given out again, a guest holding a stale handle would reach somebody
    // else's socket.
    EXPECT_EQ(XNET_CALL(call, HookCloseSocket, first), FAILED) << "handles are not reused";
}

// The guest binds to address 0 and port 0. The port is the host's choice, but the address read
// back must be the instance's own, which is what lets several instances on one PC use the same
// port.
TEST_F(Sockets, BindToAnyAddressBindsTheInstancesOwnLoopbackAddress) {
    const uint32_t handle = boundUdp();
    const uint32_t name = Alloc(16);
    const uint32_t length = Alloc(4);
    ASSERT_EQ(XNET_CALL(call, HookGetSockName, handle, name, length), 0u);
    EXPECT_EQ(Word(name + 4), Ip(127, 0, 0, 3));
    EXPECT_EQ(Word(length), 16u);
    // A second bind of the same port fails with the mapped error and a warning.
    const uint32_t other = socket();
    EXPECT_EQ(XNET_CALL(call, HookBind, other, GuestEndpoint(0, portOf(handle)), 16), FAILED);
    EXPECT_EQ(lastError(), 10048u);
}

TEST_F(Sockets, BlockingReceiveWaitsForTheDatagramAndNonBlockingOneDoesNot) {
    const uint32_t handle = boundUdp();
    const uint16_t port = portOf(handle);
    Peer peer(Ip(127, 0, 0, 2));
    const uint32_t buffer = Alloc(64);
    const uint32_t source = Alloc(16);
    const uint32_t source_length = Alloc(4);
    // Timed from before the sender starts: a slow start of the receive cannot shorten it.
    const auto start = Clock::now();
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        peer.send("late datagram", Ip(127, 0, 0, 3), port);
    });
    // The result is the length of "late datagram", 13 bytes. This is an EXPECT and not an ASSERT
    // because an early return would destroy a thread that is still joinable, which ends the
    // process.
    EXPECT_EQ(XNET_CALL(call, HookRecvFrom, handle, buffer, 64, 0, source, source_length), 13u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
    sender.join();
    EXPECT_EQ(std::memcmp(Bytes(buffer), "late datagram", 13), 0);
    EXPECT_EQ(Word(source + 4), Ip(127, 0, 0, 2));
    EXPECT_EQ(Word(source_length), 16u);

    // FIONBIO leaves the host socket alone; the guest's call no longer waits.
    ASSERT_EQ(setNonBlocking(handle), 0u);
    // The first datagram has been taken and no other was sent, so a call that still waited would
    // hang here.
    EXPECT_EQ(XNET_CALL(call, HookRecv, handle, buffer, 64, 0), FAILED);
    EXPECT_EQ(lastError(), 10035u);
    // FIONREAD counts the bytes waiting.
    peer.send("12345", Ip(127, 0, 0, 3), port);
    // Makes sure the datagram has arrived before its bytes are counted.
    ASSERT_TRUE(WaitForDatagram(call, handle));
    const uint32_t ready = Alloc(4);
    EXPECT_EQ(XNET_CALL(call, HookIoctlSocket, handle, ws::WIN_FIONREAD, ready), 0u);
    EXPECT_EQ(Word(ready), 5u);
    EXPECT_EQ(XNET_CALL(call, HookIoctlSocket, handle, 0x12345678, ready), FAILED);
    EXPECT_EQ(lastError(), 10022u);
}

// Nothing is ever sent to this socket and no timeout is set, so the close is the only thing that
// can end the receive. It must come back with the error for a handle that is not a socket.
TEST_F(Sockets, BlockingReceiveEndsWhenAnotherThreadClosesTheSocket) {
    const uint32_t handle = boundUdp();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        HookCall other;
        XNET_CALL(other, HookCloseSocket, handle);
    });
    const uint32_t buffer = Alloc(64);
    EXPECT_EQ(XNET_CALL(call, HookRecv, handle, buffer, 64, 0), FAILED);
    EXPECT_EQ(lastError(), 10038u);
    closer.join();
}

TEST_F(Sockets, OptionsAreTranslatedBothWaysAndHostRefusalsAreHidden) {
    const uint32_t handle = socket();
    const uint32_t value = Alloc(8);
    const uint32_t length = Alloc(4);
    struct Case {
        const char* name;
        uint32_t level, option, set, expected;
    };
    // Each row is set and then read back in the guest's own units. The 1500 ms row would expose a
    // conversion that keeps whole seconds only, since it would return 1000. The linger row packs
    // two 16-bit fields in one word: on/off in the low half and seconds in the high half, so 7 s
    // is 0x00070001.
    const Case cases[] = {
        {"SO_BROADCAST", 0xFFFF, 0x20, 1, 1},
        {"SO_REUSEADDR", 0xFFFF, 0x4, 1, 1},
        {"SO_RCVTIMEO in ms", 0xFFFF, 0x1006, 1500, 1500},
        {"SO_SNDTIMEO in ms", 0xFFFF, 0x1005, 2000, 2000},
        {"SO_LINGER on, 7 s", 0xFFFF, 0x80, 1 | 7u << 16, 1 | 7u << 16},
        {"IP_TTL", 0, 4, 9, 9},
    };
    for (const Case& c : cases) {
        SetWord(value, c.set);
        EXPECT_EQ(XNET_CALL(call, HookSetSockOpt, handle, c.level, c.option, value, 4), 0u)
            << c.name;
        // Overwrites the value just set, so a read that writes nothing cannot pass. The length
        // goes in as 8 and must come back as 4, the size really written.
        SetWord(value, 0xDEAD);
        SetWord(length, 8);
        EXPECT_EQ(XNET_CALL(call, HookGetSockOpt, handle, c.level, c.option, value, length), 0u)
            << c.name;
        EXPECT_EQ(Word(value), c.expected) << c.name;
        EXPECT_EQ(Word(length), 4u) << c.name;
    }
    SetWord(length, 4);
    EXPECT_EQ(XNET_CALL(call, HookGetSockOpt, handle, 0xFFFF, 0x1008, value, length), 0u);
    EXPECT_EQ(Word(value), UDP) << "SO_TYPE";
    // An option the host does not know is accepted without effect; reading it is an error.
    SetWord(value, 1);
    EXPECT_EQ(XNET_CALL(call, HookSetSockOpt, handle, 0xFFFF, 0x7777, value, 4), 0u);
    EXPECT_EQ(XNET_CALL(call, HookGetSockOpt, handle, 0xFFFF, 0x7777, value, length), FAILED);
    EXPECT_EQ(lastError(), 10042u);
    // An unknown handle is still an error, even though an unknown option on a good socket is not.
    EXPECT_EQ(XNET_CALL(call, HookSetSockOpt, 0x999, 0xFFFF, 0x20, value, 4), FAILED);
    EXPECT_EQ(lastError(), 10038u);
    // The connection-reset switch is a no-op here.
    EXPECT_EQ(XNET_CALL(call, HookIoctlSocket, handle, ws::WIN_SIO_UDP_CONNRESET, value), 0u);
}

// Listener and clients share one thread. That works because the host completes a connection into
// the listener's backlog, so a connect can finish before accept is called.
TEST_F(Sockets, StreamConnectAcceptAndTransfer) {
    const uint32_t listener = socket(TCP);
    ASSERT_EQ(XNET_CALL(call, HookBind, listener, GuestEndpoint(0, 0), 16), 0u);
    ASSERT_EQ(XNET_CALL(call, HookListen, listener, 4), 0u);
    const uint16_t port = portOf(listener);

    const uint32_t nonblocking = socket(TCP);
    ASSERT_EQ(setNonBlocking(nonblocking), 0u);
    const uint32_t address = GuestEndpoint(Ip(127, 0, 0, 3), port);
    EXPECT_EQ(XNET_CALL(call, HookConnect, nonblocking, address, 16), FAILED);
    EXPECT_EQ(lastError(), 10035u) << "a connect in progress would block";

    const uint32_t peer = Alloc(16);
    const uint32_t peer_length = Alloc(4);
    // Takes the non-blocking client's connection off the queue first; otherwise the accept further
    // down would return it instead of the blocking client's.
    const uint32_t first = XNET_CALL(call, HookAccept, listener, peer, peer_length);
    ASSERT_NE(first, FAILED) << "the non-blocking connect's connection";
    XNET_CALL(call, HookCloseSocket, first);

    const uint32_t client = socket(TCP);
    ASSERT_EQ(XNET_CALL(call, HookConnect, client, address, 16), 0u);
    const uint32_t accepted = XNET_CALL(call, HookAccept, listener, peer, peer_length);
    ASSERT_NE(accepted, FAILED);
    // The first octet is the lowest byte of the address word, so the mask checks only that the
    // source lies in 127.x.x.x.
    EXPECT_EQ(Word(peer + 4) & 0xFF, 127u) << "an unbound client's source is the host's choice";
    EXPECT_EQ(Word(peer_length), 16u);

    const uint32_t text = Text("stream bytes");
    EXPECT_EQ(XNET_CALL(call, HookSend, client, text, 12, 0), 12u);
    const uint32_t buffer = Alloc(64);
    EXPECT_EQ(XNET_CALL(call, HookRecv, accepted, buffer, 64, ws::WIN_MSG_PEEK), 12u);
    EXPECT_EQ(XNET_CALL(call, HookRecv, accepted, buffer, 64, 0), 12u) << "peeked bytes stay";
    EXPECT_EQ(std::memcmp(Bytes(buffer), "stream bytes", 12), 0);
    // Closes only the sending direction. The accepted side has already read all 12 bytes, so its
    // next receive returns 0, the end of the stream, and not an error.
    EXPECT_EQ(XNET_CALL(call, HookShutdown, client, 1), 0u);
    EXPECT_EQ(XNET_CALL(call, HookRecv, accepted, buffer, 64, 0), 0u) << "the peer's end";

    // A refused connection reports the pending error of the socket.
    XNET_CALL(call, HookCloseSocket, listener);
    // With the listener closed nobody listens at `address` any more, so the host refuses the
    // connection.
    const uint32_t refused = socket(TCP);
    EXPECT_EQ(XNET_CALL(call, HookConnect, refused, address, 16), FAILED);
    EXPECT_EQ(lastError(), 10061u);
    EXPECT_EQ(XNET_CALL(call, HookListen, 0x999, 1), FAILED);
    EXPECT_EQ(lastError(), 10038u);
}

// Select rewrites the guest's sets in place: the ready handles move to the front and the count
// shrinks to match. The return value and the written count are checked apart, because they differ
// when a handle is listed twice.
TEST_F(Sockets, SelectReportsReadySocketsAsTheGuestGaveThem) {
    const uint32_t quiet = boundUdp();
    const uint32_t busy = boundUdp();
    Peer peer(Ip(127, 0, 0, 2));
    peer.send("x", Ip(127, 0, 0, 3), portOf(busy));
    ASSERT_TRUE(WaitForDatagram(call, busy));

    struct Case {
        const char* name;
        std::initializer_list<uint32_t> read;
        uint32_t result;
        std::vector<uint32_t> written;
    };
    const Case cases[] = {
        {"one ready of two", {quiet, busy}, 1, {busy}},
        {"the same handle twice: both written, host count 1", {busy, busy}, 1, {busy, busy}},
        {"unknown handles are skipped", {0x999, busy}, 1, {busy}},
        {"nothing ready", {quiet}, 0, {}},
    };
    for (const Case& c : cases) {
        // A new set for each case, as the call before has overwritten its own. The limit of 20 ms
        // keeps the case with nothing ready short.
        const uint32_t read = set(c.read);
        EXPECT_EQ(XNET_CALL(call, HookSelect, 0, read, 0, 0, timeValue(0, 20000)), c.result)
            << c.name;
        // Stops the test before the slots are compared if the count is already wrong.
        ASSERT_EQ(Word(read), c.written.size()) << c.name;
        for (size_t i = 0; i < c.written.size(); ++i) {
            EXPECT_EQ(Word(read + 4 + 4 * static_cast<uint32_t>(i)), c.written[i]) << c.name;
        }
    }
    // A socket in two sets counts once in each.
    const uint32_t read = set({busy});
    const uint32_t write = set({busy, quiet});
    // `busy` is readable, and both sockets are writable since nothing is waiting to be sent: 1 + 2
    // = 3.
    EXPECT_EQ(XNET_CALL(call, HookSelect, 0, read, write, 0, timeValue(1, 0)), 3u);
    EXPECT_EQ(Word(write), 2u);
}

// With no known socket there is nothing to wait on, yet a given time must still pass, as a guest
// may use select as a sleep. The lower bound is 990 ms, which leaves 10 ms for timer rounding.
TEST_F(Sockets, SelectWithoutKnownSocketsSleepsOrReturnsAndEmptiesTheSets) {
    const uint32_t read = set({0x999, 0x99D});
    const uint32_t write = set({0x9A1});
    auto start = Clock::now();
    EXPECT_EQ(XNET_CALL(call, HookSelect, 0, read, write, 0, timeValue(1, 0)), 0u);
    const auto slept = Clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(990));
    EXPECT_LT(slept, std::chrono::milliseconds(3000));
    EXPECT_EQ(Word(read), 0u) << "unknown handles are not reported ready";
    EXPECT_EQ(Word(write), 0u);

    const uint32_t again = set({0x999});
    start = Clock::now();
    // A missing time value normally means no limit. With only unknown handles nothing could ever
    // end such a wait, so the call returns at once.
    EXPECT_EQ(XNET_CALL(call, HookSelect, 0, again, 0, 0, 0), 0u);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200)) << "no time value: at once";
    EXPECT_EQ(Word(again), 0u);
}

// Here the handle is known and the time value is missing, so the wait really has no limit and only
// the close can end it. The result is an error, not a count of 0.
TEST_F(Sockets, SelectWithoutTimeLimitEndsWhenAnotherThreadClosesItsSocket) {
    const uint32_t handle = boundUdp();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        HookCall other;
        XNET_CALL(other, HookCloseSocket, handle);
    });
    const uint32_t read = set({handle});
    const auto start = Clock::now();
    EXPECT_EQ(XNET_CALL(call, HookSelect, 0, read, 0, 0, 0), FAILED);
    EXPECT_EQ(lastError(), 10038u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    closer.join();
}

// Guest pointers that do not name committed memory fail before anything happens: a datagram
// is not consumed by a receive whose buffer is bad.
TEST_F(Sockets, BadGuestPointersAndCountsAreRefusedBeforeUse) {
    // Checks the premise of the table below: its bad pointers prove nothing if this address
    // happens to be committed.
    ASSERT_FALSE(memory::IsCommitted(UNCOMMITTED));
    const uint32_t handle = boundUdp();
    Peer peer(Ip(127, 0, 0, 2));
    peer.send("kept", Ip(127, 0, 0, 3), portOf(handle));
    ASSERT_TRUE(WaitForDatagram(call, handle));

    const uint32_t buffer = Alloc(64);
    const uint32_t word = Alloc(4);
    const uint32_t descriptors = Alloc(16);
    // One buffer descriptor, length first and then pointer: 64 bytes at an address that is not
    // committed.
    SetWord(descriptors, 64);
    SetWord(descriptors + 4, UNCOMMITTED);
    const uint32_t overlapped = Alloc(20);
    const uint32_t bad = UNCOMMITTED;
    struct Case {
        const char* name;
        std::function<uint32_t()> run;
        uint32_t error;
    };
    // The calls run in the loop below, not while the table is built, and their order matters: the
    // last row repairs the descriptor that the "descriptor buffer" row needs to be bad.
    const Case cases[] = {
        {"recvfrom buffer", [&] { return XNET_CALL(call, HookRecvFrom, handle, bad, 64, 0, 0, 0); },
         10014},
        {"recvfrom buffer past its page",
         [&] { return XNET_CALL(call, HookRecvFrom, handle, buffer, 0x7FFFFFFF, 0, 0, 0); }, 10014},
        {"recvfrom source",
         [&] { return XNET_CALL(call, HookRecvFrom, handle, buffer, 64, 0, bad, 0); }, 10014},
        {"recv buffer", [&] { return XNET_CALL(call, HookRecv, handle, bad, 64, 0); }, 10014},
        {"send buffer", [&] { return XNET_CALL(call, HookSend, handle, bad, 4, 0); }, 10014},
        {"sendto destination",
         [&] { return XNET_CALL(call, HookSendTo, handle, buffer, 4, 0, bad, 16); }, 10014},
        {"bind address", [&] { return XNET_CALL(call, HookBind, handle, bad, 16); }, 10014},
        {"connect address", [&] { return XNET_CALL(call, HookConnect, handle, bad, 16); }, 10014},
        {"getsockname address", [&] { return XNET_CALL(call, HookGetSockName, handle, bad, word); },
         10014},
        {"getsockopt length",
         [&] { return XNET_CALL(call, HookGetSockOpt, handle, 0xFFFF, 0x20, buffer, bad); }, 10014},
        {"setsockopt value",
         [&] { return XNET_CALL(call, HookSetSockOpt, handle, 0xFFFF, 0x20, bad, 4); }, 10014},
        {"ioctlsocket argument",
         [&] { return XNET_CALL(call, HookIoctlSocket, handle, ws::WIN_FIONREAD, bad); }, 10014},
        {"select set", [&] { return XNET_CALL(call, HookSelect, 0, bad, 0, 0, 0); }, 10014},
        {"select time", [&] { return XNET_CALL(call, HookSelect, 0, set({handle}), 0, 0, bad); },
         10014},
        {"descriptor buffer",
         [&] {
             return XNET_CALL(call, HookOverlappedRecv, handle, descriptors, 1, word, 0, overlapped,
                              0);
         },
         10014},
        {"descriptor array",
         [&] {
             return XNET_CALL(call, HookOverlappedRecv, handle, bad, 1, word, 0, overlapped, 0);
         },
         10014},
        {"descriptor count",
         [&] {
             // The descriptor's pointer is still bad here, so error 10022 also shows that the
             // count is judged before the buffers are.
             return XNET_CALL(call, HookOverlappedRecv, handle, descriptors, 5000, word, 0,
                              overlapped, 0);
         },
         10022},
        {"overlapped block",
         [&] {
             // Gives the descriptor a good buffer, leaving the overlapped block as the only bad
             // pointer in the call.
             SetWord(descriptors + 4, buffer);
             return XNET_CALL(call, HookOverlappedRecv, handle, descriptors, 1, word, 0, bad, 0);
         },
         10014},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), FAILED) << c.name;
        EXPECT_EQ(lastError(), c.error) << c.name;
    }
    // Several rows tried to receive while this datagram was queued. All 4 bytes of "kept" coming
    // back shows that none of them took it.
    EXPECT_EQ(XNET_CALL(call, HookRecvFrom, handle, buffer, 64, 0, 0, 0), 4u)
        << "the datagram is still there";
    EXPECT_EQ(std::memcmp(Bytes(buffer), "kept", 4), 0);
}

} // namespace
