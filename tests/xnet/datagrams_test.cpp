// Datagrams, broadcasts to the other loopback instances, overlapped receives and the console
// address records, as loopback instance 3.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "runtime/devices/xnet/addresses.h"
#include "runtime/devices/xnet/datagrams.h"
#include "runtime/devices/xnet/overlapped.h"
#include "tests/xnet/xnet_fixture.h"

namespace {

using namespace xnettest;
using Clock = std::chrono::steady_clock;

// The hooks' failure return, the guest's SOCKET_ERROR; the reason is then read with lastError.
constexpr uint32_t FAILED = 0xFFFFFFFF;

// Runs as instance 3, so peers reach these sockets at 127.0.0.3. Closing the sockets after each
// test also drops receives still pending, which would otherwise show up in a later PendingCount.
class Datagrams : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UseInstance(3); }
    void TearDown() override { xnet::CloseAllSockets(); }

    uint32_t lastError() { return XNET_CALL(call, HookGetLastError); }
    // The arguments 2, 2, 17 are AF_INET, SOCK_DGRAM and UDP. Port 0 lets the system choose a free
    // port, which portOf then reads back.
    uint32_t boundUdp(uint16_t port = 0) {
        const uint32_t handle = XNET_CALL(call, HookSocket, 2, 2, 17);
        EXPECT_EQ(XNET_CALL(call, HookBind, handle, GuestEndpoint(0, port), 16), 0u);
        return handle;
    }
    // The first guest word holds the family in its low half and the port, in network order, in its
    // high half. Port 1000 is 0x03E8 and reads as 0xE803 after the shift; Net16 swaps it back.
    uint16_t portOf(uint32_t handle) {
        const uint32_t name = Alloc(16);
        EXPECT_EQ(XNET_CALL(call, HookGetSockName, handle, name, 0), 0u);
        return Net16(static_cast<uint16_t>(Word(name) >> 16));
    }
    // Descriptors {length, address} for buffers of the given sizes.
    uint32_t descriptors(std::initializer_list<uint32_t> lengths) {
        // A descriptor takes 8 bytes, so the third one's length is at offset 16 and the second
        // one's address at 12.
        const uint32_t at = Alloc(8 * static_cast<uint32_t>(lengths.size()));
        uint32_t slot = 0;
        for (const uint32_t length : lengths) {
            SetWord(at + 8 * slot, length);
            SetWord(at + 8 * slot + 4, Alloc(length));
            ++slot;
        }
        return at;
    }
    // An overlapped block whose event is `event`.
    uint32_t overlapped(const GuestEvent& event) {
        // The words used are the status at 0, the byte count at 4 and the event handle at 16.
        const uint32_t at = Alloc(20);
        SetWord(at + 16, event.handle);
        return at;
    }

    HookCall call;
};

// The buffers take 1000 + 100 = 1100 of the 1200 bytes. The rest is lost, yet the call reports
// success.
TEST_F(Datagrams, ALongDatagramIsScatteredAndCutToTheBuffers) {
    const uint32_t handle = boundUdp();
    Peer peer(Ip(127, 0, 0, 2));
    std::string datagram(1200, 'a');
    // A running alphabet shows misplaced bytes: offset 1000 holds 'm', since 1000 % 26 is 12, so a
    // second buffer filled from the start of the datagram would not match.
    for (size_t i = 0; i < datagram.size(); ++i) {
        datagram[i] = static_cast<char>('a' + i % 26);
    }
    peer.send(datagram, Ip(127, 0, 0, 3), portOf(handle));
    const uint32_t list = descriptors({1000, 100, 50});
    SetWord(list + 16, 0); // a zero-length third buffer ends the walk
    const uint32_t bytes = Alloc(4);
    const uint32_t flags = Alloc(4);
    // Preset to a nonzero value so that the zero checked below must have been written by the call.
    SetWord(flags, 0xFF);
    ASSERT_TRUE(WaitForDatagram(call, handle));
    ASSERT_EQ(XNET_CALL(call, HookOverlappedRecv, handle, list, 3, bytes, flags, 0, 0), 0u);
    EXPECT_EQ(Word(bytes), 1100u);
    EXPECT_EQ(Word(flags), 0u);
    EXPECT_EQ(std::memcmp(Bytes(Word(list + 4)), datagram.data(), 1000), 0);
    EXPECT_EQ(std::memcmp(Bytes(Word(list + 12)), datagram.data() + 1000, 100), 0);
}

TEST_F(Datagrams, BroadcastReachesTheOtherLoopbackInstancesWithTheFullLength) {
    std::vector<std::unique_ptr<Peer>> instances;
    const uint32_t handle = boundUdp();
    const uint16_t port = portOf(handle);
    // The peers share the sender's port, as the broadcast goes to one port at every instance, and
    // they are bound before it is sent. Instance 3 is the sender itself.
    for (const uint32_t n : {1, 2, 4, 8}) {
        instances.push_back(std::make_unique<Peer>(Ip(127, 0, 0, n), port));
    }
    const uint32_t on = Alloc(4);
    SetWord(on, 1);
    // 0xFFFF is SOL_SOCKET and 0x20 is SO_BROADCAST, the option that Windows Sockets requires
    // before a broadcast.
    ASSERT_EQ(XNET_CALL(call, HookSetSockOpt, handle, 0xFFFF, 0x20, on, 4), 0u);
    const uint32_t text = Text("anyone there?");
    const uint32_t everyone = GuestEndpoint(0xFFFFFFFF, port);
    // Instances 5, 6 and 7 are not running; the sends to them fail unseen.
    EXPECT_EQ(XNET_CALL(call, HookSendTo, handle, text, 13, 0, everyone, 16), 13u);
    for (const auto& instance : instances) {
        ws::SocketAddress from;
        EXPECT_EQ(instance->receive(2000, &from), "anyone there?");
        EXPECT_EQ(from.ip, Ip(127, 0, 0, 3));
    }
    // A reply by unicast; loopback senders are private, so nothing is learnt.
    instances[1]->send("here", Ip(127, 0, 0, 3), port);
    const uint32_t buffer = Alloc(16);
    const uint32_t source = Alloc(16);
    // The null last argument shows that the sender's address is written even when no length is
    // asked for. The address sits at offset 4, after family and port.
    EXPECT_EQ(XNET_CALL(call, HookRecvFrom, handle, buffer, 16, 0, source, 0), 4u);
    EXPECT_EQ(Word(source + 4), Ip(127, 0, 0, 2));
    EXPECT_TRUE(xnet::RecentPeers().empty());
    EXPECT_EQ(xnet::LastPublicPeer(), 0u);
}

TEST_F(Datagrams, OverlappedReceiveCompletesAtOnceOrLaterAndSignalsItsEvent) {
    const uint32_t handle = boundUdp();
    const uint16_t port = portOf(handle);
    Peer peer(Ip(127, 0, 0, 2));
    const uint32_t list = descriptors({256});
    const uint32_t bytes = Alloc(4);
    const uint32_t source = Alloc(16);
    const uint32_t source_length = Alloc(4);

    // Queued already: complete on return.
    GuestEvent first;
    const uint32_t block = overlapped(first);
    // Sent and waited for before the receive is posted, so the call finds the datagram and returns
    // 0 instead of pending.
    peer.send("queued", Ip(127, 0, 0, 3), port);
    ASSERT_TRUE(WaitForDatagram(call, handle));
    ASSERT_EQ(XNET_CALL(call, HookOverlappedRecvFrom, handle, list, 1, bytes, 0, source,
                        source_length, block, 0),
              0u);
    EXPECT_EQ(Word(block), 0u);
    EXPECT_EQ(Word(block + 4), 6u);
    EXPECT_TRUE(first.signalled());
    EXPECT_EQ(Word(source + 4), Ip(127, 0, 0, 2));

    // Nothing queued: pending, event reset; the poll thread completes it.
    GuestEvent second;
    // Set beforehand so that the reset done by the pending call can be seen.
    kernel::SetEvent(second.object);
    const uint32_t later = overlapped(second);
    EXPECT_EQ(XNET_CALL(call, HookOverlappedRecvFrom, handle, list, 1, bytes, 0, source,
                        source_length, later, 0),
              FAILED);
    // 997 is WSA_IO_PENDING, the expected outcome of this FAILED return; the block's status holds
    // 259, STATUS_PENDING, until completion.
    EXPECT_EQ(lastError(), 997u);
    EXPECT_EQ(Word(later), 259u);
    EXPECT_FALSE(second.signalled());
    const uint32_t result_bytes = Alloc(4);
    // The fourth argument, 0, asks without waiting, so an unfinished receive gives 0 and 996,
    // WSA_IO_INCOMPLETE.
    EXPECT_EQ(XNET_CALL(call, HookOverlappedResult, handle, later, result_bytes, 0, 0), 0u);
    EXPECT_EQ(lastError(), 996u) << "still pending";
    peer.send("arrived later", Ip(127, 0, 0, 3), port);
    // Waits at least a second in all before giving up, and stops as soon as the event is
    // signalled.
    for (int i = 0; i < 1000 && !second.signalled(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(second.signalled());
    EXPECT_EQ(Word(later), 0u);
    EXPECT_EQ(Word(later + 4), 13u);
    EXPECT_EQ(XNET_CALL(call, HookOverlappedResult, handle, later, result_bytes, 0, 0), 1u);
    EXPECT_EQ(Word(result_bytes), 13u);
    // A completed receive must also leave the pending list, or closing the socket would still find
    // it.
    EXPECT_EQ(xnet::PendingCount(), 0u);
}

TEST_F(Datagrams, ResultQueryWithWaitReturnsOnceTheDatagramArrives) {
    const uint32_t handle = boundUdp();
    Peer peer(Ip(127, 0, 0, 2));
    GuestEvent event;
    const uint32_t block = overlapped(event);
    const uint32_t bytes = Alloc(4);
    ASSERT_EQ(XNET_CALL(call, HookOverlappedRecv, handle, descriptors({64}), 1, bytes, 0, block, 0),
              FAILED);
    // The port is captured by value and so is looked up on this thread before the sender starts,
    // which keeps the sender from using the shared `call`. The 80 ms delay gives the waiting query
    // time to block first.
    std::thread sender([&, port = portOf(handle)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        peer.send("waited", Ip(127, 0, 0, 3), port);
    });
    EXPECT_EQ(XNET_CALL(call, HookOverlappedResult, handle, block, bytes, 1, 0), 1u);
    EXPECT_EQ(Word(bytes), 6u);
    // Joined before `peer` is destroyed, because the sender uses it by reference.
    sender.join();
}

TEST_F(Datagrams, CancelEndsEveryPendingReceiveWhileCloseDropsThemUnsignalled) {
    const uint32_t handle = boundUdp();
    const uint32_t other = boundUdp();
    GuestEvent a, b, c;
    // Blocks 0 and 1 are posted on `handle` and block 2 on `other`, so cancelling the first socket
    // can be told apart from closing the second.
    const uint32_t blocks[] = {overlapped(a), overlapped(b), overlapped(c)};
    const uint32_t bytes = Alloc(4);
    // The three receives can share one buffer because no datagram is sent in this test.
    const uint32_t list = descriptors({64});
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(XNET_CALL(call, HookOverlappedRecv, handle, list, 1, bytes, 0, blocks[i], 0),
                  FAILED);
    }
    EXPECT_EQ(XNET_CALL(call, HookOverlappedRecv, other, list, 1, bytes, 0, blocks[2], 0), FAILED);
    EXPECT_EQ(xnet::PendingCount(), 3u);
    EXPECT_EQ(XNET_CALL(call, HookCancel, handle), 0u);
    for (const uint32_t i : {0, 1}) {
        // 995 is WSA_OPERATION_ABORTED. Cancelling is a completion: status and a zero count are
        // written and the events signalled, so a waiting guest wakes up.
        EXPECT_EQ(Word(blocks[i]), 995u);
        EXPECT_EQ(Word(blocks[i] + 4), 0u);
    }
    EXPECT_TRUE(a.signalled());
    EXPECT_TRUE(b.signalled());
    EXPECT_EQ(XNET_CALL(call, HookOverlappedResult, handle, blocks[0], bytes, 0, 0), 0u);
    EXPECT_EQ(lastError(), 995u);

    EXPECT_EQ(XNET_CALL(call, HookCloseSocket, other), 0u);
    EXPECT_EQ(xnet::PendingCount(), 0u);
    EXPECT_FALSE(c.signalled()) << "a close completes nothing";
    // The block still says STATUS_PENDING after the close, so a guest waiting on this event would
    // not be woken by it.
    EXPECT_EQ(Word(blocks[2]), 259u);
}

TEST_F(Datagrams, GatheredSendJoinsTheBuffersAndCompletesAtOnce) {
    const uint32_t handle = boundUdp();
    Peer peer(Ip(127, 0, 0, 2));
    const uint32_t list = Alloc(16);
    // The lengths leave out the texts' terminators: 6 + 4 = 10 bytes, received as one datagram.
    SetWord(list, 6);
    SetWord(list + 4, Text("gather"));
    SetWord(list + 8, 4);
    SetWord(list + 12, Text("ed!!"));
    GuestEvent event;
    const uint32_t block = overlapped(event);
    const uint32_t sent = Alloc(4);
    ASSERT_EQ(XNET_CALL(call, HookOverlappedSendTo, handle, list, 2, sent, 0,
                        GuestEndpoint(Ip(127, 0, 0, 2), peer.port()), 16, block, 0),
              0u);
    EXPECT_EQ(Word(sent), 10u);
    EXPECT_EQ(Word(block + 4), 10u);
    EXPECT_TRUE(event.signalled());
    EXPECT_EQ(peer.receive(), "gathered!!");
    // 0x999 is not an open socket, so the send fails with 10038, WSAENOTSOCK, instead of
    // completing through the block.
    EXPECT_EQ(XNET_CALL(call, HookOverlappedSend, 0x999, list, 2, sent, 0, block, 0), FAILED);
    EXPECT_EQ(lastError(), 10038u);
}

TEST_F(Datagrams, AddressRecordsOfALoopbackInstance) {
    // A record is 36 bytes, with the IPv4 address in the first word and the Ethernet address at
    // offset 10. Its last byte is the instance number, here 3.
    const uint32_t record = Alloc(36);
    EXPECT_EQ(XNET_CALL(call, HookLocalAddress, record), 6u);
    EXPECT_EQ(Word(record), Ip(127, 0, 0, 3));
    const uint8_t ethernet[] = {0x00, 0x50, 0xF2, 0x00, 0x00, 0x03};
    EXPECT_EQ(std::memcmp(Bytes(record + 10), ethernet, 6), 0);

    // No substitution in loopback-instance mode, and the book gives the record back whole.
    const uint32_t other = Alloc(36);
    SetWord(other, Ip(192, 168, 0, 7));
    // Each byte after the address holds its own offset, so a lost or shifted byte fails the full
    // comparison below.
    for (uint32_t i = 4; i < 36; ++i) {
        Bytes(other)[i] = static_cast<uint8_t>(i);
    }
    const uint32_t ip = Alloc(4);
    // This conversion has to come first: it enters the record in the book from which
    // HookIpv4ToRecord returns it.
    EXPECT_EQ(XNET_CALL(call, HookRecordToIpv4, other, 0, ip), 0u);
    EXPECT_EQ(Word(ip), Ip(192, 168, 0, 7));
    const uint32_t back = Alloc(36);
    const uint32_t key_id = Alloc(8);
    EXPECT_EQ(XNET_CALL(call, HookIpv4ToRecord, Ip(192, 168, 0, 7), back, key_id), 0u);
    EXPECT_EQ(std::memcmp(Bytes(back), Bytes(other), 36), 0);
    // An address never seen: its own record, the rest zero.
    EXPECT_EQ(XNET_CALL(call, HookIpv4ToRecord, Ip(10, 9, 8, 7), back, 0), 0u);
    EXPECT_EQ(Word(back), Ip(10, 9, 8, 7));
    EXPECT_TRUE(std::all_of(Bytes(back) + 4, Bytes(back) + 36, [](uint8_t b) { return b == 0; }));
    SetWord(other, 0);
    // A record with address zero is invalid, 10022 (WSAEINVAL), while one in uncommitted memory is
    // a bad pointer, 10014 (WSAEFAULT).
    EXPECT_EQ(XNET_CALL(call, HookRecordToIpv4, other, 0, ip), 10022u);
    EXPECT_EQ(XNET_CALL(call, HookRecordToIpv4, UNCOMMITTED, 0, ip), 10014u);

    // Keys: ids below 16 in the first byte, the registered id comes back with records.
    const uint32_t key = Alloc(16);
    // Repeated because one key could have a first byte below 16 by chance. The last pair made is
    // the one registered below.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(XNET_CALL(call, HookCreateKey, key_id, key), 0u);
        EXPECT_LT(Bytes(key_id)[0], 16);
    }
    EXPECT_EQ(XNET_CALL(call, HookRegisterKey, key_id, key), 0u);
    const uint32_t id_back = Alloc(8);
    EXPECT_EQ(XNET_CALL(call, HookIpv4ToRecord, 0, back, id_back), 0u);
    EXPECT_EQ(std::memcmp(Bytes(id_back), Bytes(key_id), 8), 0);
    EXPECT_EQ(Word(back), Ip(127, 0, 0, 3)) << "address 0 is this console";
    EXPECT_EQ(XNET_CALL(call, HookCreateKey, UNCOMMITTED, key), 10014u);

    // The start-up block reads version 2.2.
    const uint32_t data = Alloc(400);
    // Filled with a nonzero pattern so that the zero in the last byte shows the call writes to the
    // block's very end.
    std::memset(Bytes(data), 0xAA, 400);
    EXPECT_EQ(XNET_CALL(call, HookWsaStartup, 0x202, data), 0u);
    // Version and highest version are both 0x0202, which together fill the first word.
    EXPECT_EQ(Word(data), 0x02020202u);
    EXPECT_EQ(Bytes(data)[399], 0);
    EXPECT_EQ(XNET_CALL(call, HookStatus), 11u);
    const uint32_t random = Alloc(64);
    EXPECT_EQ(XNET_CALL(call, HookRandom, random, 64), 0u);
    EXPECT_EQ(XNET_CALL(call, HookRandom, UNCOMMITTED, 64), 10014u);
}

TEST_F(Datagrams, HostNameLookupsGiveABlockWithTheAddressesAndSignal) {
    GuestEvent event;
    const uint32_t result = Alloc(4);
    ASSERT_EQ(XNET_CALL(call, HookLookupHost, Text("localhost"), event.handle, result), 0u);
    EXPECT_TRUE(event.signalled());
    const uint32_t block = Word(result);
    ASSERT_NE(block, 0u);
    // The block starts with a status and an address count, and the addresses follow from offset 8.
    EXPECT_EQ(Word(block), 0u);
    // At least one, since the resolver may list more than one address for localhost.
    EXPECT_GE(Word(block + 4), 1u);
    EXPECT_EQ(Word(block + 8), Ip(127, 0, 0, 1));
    EXPECT_EQ(XNET_CALL(call, HookFreeLookup, block), 0u);

    // The hook returns 0 even for an unknown name; the failure, 11001 (WSAHOST_NOT_FOUND), is in
    // the block, which still has to be freed. The zero event shows that none is required.
    ASSERT_EQ(XNET_CALL(call, HookLookupHost, Text("no-such-host.invalid"), 0, result), 0u);
    EXPECT_EQ(Word(Word(result)), 11001u);
    EXPECT_EQ(Word(Word(result) + 4), 0u);
    // Only blocks of the lookup are freed; another guest block is left alone.
    const uint32_t foreign = Alloc(40);
    // A marker that must survive both frees. Freeing a foreign block still returns 0, so the
    // return value alone does not show whether anything was freed.
    SetWord(foreign, 0x5EED);
    EXPECT_EQ(XNET_CALL(call, HookFreeLookup, foreign), 0u);
    EXPECT_EQ(XNET_CALL(call, HookFreeLookup, Word(result)), 0u);
    EXPECT_EQ(Word(foreign), 0x5EEDu);
}

} // namespace
