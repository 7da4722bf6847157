// One side of the address-translation test, run inside a network namespace the test made.
//   nat_side layer PORT: the network library in LAN mode on PORT; it must learn the peer behind
//     translation only once the join setting allows it, then answer it at its translated port by
//     unicast and by broadcast.
//   nat_side peer ADDRESS PORT: a bare console on PORT (translated on the way out) that sends
//     "hello" to ADDRESS until both answers came back.
//   nat_side lookup: with a hosts file naming many.brux.test twelve times (198.51.100.1 to .12)
//     and joinpeer.brux.test (203.0.113.9), the lookup hook and the join setting.
// Exit status 0 when the side saw what it should; the reason on standard error otherwise.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/winsock/readiness.h"
#include "host/winsock/socket_calls.h"
#include "runtime/devices/xnet/addresses.h"
#include "runtime/devices/xnet/datagrams.h"
#include "runtime/devices/xnet/sockets.h"
#include "runtime/devices/xnet/xnet.h"
#include "runtime/kernel/memory.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/settings.h"

namespace {

namespace ws = host::winsock;

constexpr int WAIT_MS = 10000;

int fail(const char* why) {
    std::fprintf(stderr, "nat_side: %s\n", why);
    return 1;
}

uint16_t net16(uint32_t port) {
    return static_cast<uint16_t>((port & 0xFF) << 8 | port >> 8);
}

uint32_t ipOf(const char* text) {
    uint32_t host_order = 0;
    ws::ParseIpv4(text, host_order);
    return __builtin_bswap32(host_order);
}

uint32_t guestEndpoint(uint32_t ip, uint32_t port) {
    const uint32_t at = memory::AllocateSystem(16, 16);
    ws::SocketAddress address;
    address.ip = ip;
    address.port = net16(port);
    std::memcpy(memory::GuestBase() + at, &address, 16);
    return at;
}

void setJoin(const char* text) {
    std::lock_guard<std::mutex> lock(overlayMutex());
    settings().join_ip = text;
}

// The address under which the game reaches a console that announced the private 192.168.0.7.
uint32_t reachPrivateConsole() {
    const uint32_t record = memory::AllocateSystem(xnet::CONSOLE_ADDRESS_BYTES, 16);
    const xnet::ConsoleAddress announced = xnet::RecordFor(ipOf("192.168.0.7"));
    std::memcpy(memory::GuestBase() + record, &announced, sizeof announced);
    const uint32_t out = memory::AllocateSystem(4, 16);
    if (xnet::RecordToIpv4(record, out) != 0) {
        return 0;
    }
    uint32_t ip = 0;
    std::memcpy(&ip, memory::GuestBase() + out, 4);
    return ip;
}

// The next datagram's text and sender through the library, "" after WAIT_MS.
std::string receive(uint32_t s, ws::SocketAddress& from) {
    const uint32_t set = memory::AllocateSystem(8, 16);
    const uint32_t time = memory::AllocateSystem(8, 16);
    uint8_t* m = memory::GuestBase();
    const uint32_t one[2] = {1, s};
    const int32_t wait[2] = {WAIT_MS / 1000, 0};
    std::memcpy(m + set, one, 8);
    std::memcpy(m + time, wait, 8);
    if (xnet::Select(set, 0, 0, time) != 1) {
        return {};
    }
    const uint32_t buffer = memory::AllocateSystem(64, 16);
    const uint32_t source = memory::AllocateSystem(16, 16);
    const uint32_t got = xnet::RecvFrom(s, buffer, 64, source, 0);
    if (got == xnet::SOCKET_ERROR) {
        return {};
    }
    std::memcpy(&from, m + source, 16);
    return std::string(reinterpret_cast<const char*>(m + buffer), got);
}

int layer(uint32_t port) {
    CommandLine line;
    setCommandLine(line);
    if (!memory::Reserve()) {
        return fail("no guest memory");
    }
    // A private join peer is no substitute for a private console's address.
    setJoin("10.0.0.5");
    xnet::Startup();
    if (xnet::IsPrivateAddress(xnet::LocalAddress())) {
        return fail("the LAN address was not found");
    }
    if (reachPrivateConsole() != ipOf("192.168.0.7")) {
        return fail("a private join peer replaced the console's own address");
    }
    // A public join peer elsewhere is, and the peer's datagrams teach nothing.
    setJoin("198.51.100.77");
    if (reachPrivateConsole() != ipOf("198.51.100.77")) {
        return fail("the public join peer did not replace the private address");
    }
    const uint32_t s = xnet::Socket(2, 2, 17);
    const uint32_t on = memory::AllocateSystem(4, 16);
    std::memcpy(memory::GuestBase() + on, "\1\0\0\0", 4);
    if (s == xnet::SOCKET_ERROR || xnet::SetSockOpt(s, 0xFFFF, 0x20, on, 4) != 0 ||
        xnet::Bind(s, guestEndpoint(0, port)) != 0) {
        return fail("no socket");
    }
    ws::SocketAddress from;
    if (receive(s, from) != "hello") {
        return fail("no hello from the peer");
    }
    if (xnet::LastPublicPeer() != 0 || !xnet::RecentPeers().empty() ||
        xnet::MappedPort(net16(port), from.ip) != 0) {
        return fail("a sender other than the join peer was learnt");
    }
    if (from.port == net16(port)) {
        return fail("the peer's port was not translated");
    }
    // The join peer is the sender (given with blanks around it): now it is learnt.
    std::string join = xnet::FormatAddress(from.ip);
    join.insert(join.begin(), ' ');
    join.push_back('\t');
    setJoin(join.c_str());
    xnet::ResolveJoinPeer();
    if (receive(s, from) != "hello" || xnet::LastPublicPeer() != from.ip ||
        xnet::MappedPort(net16(port), from.ip) != from.port) {
        return fail("the join peer was not learnt with its translated port");
    }
    // The private console is now reached at the join peer, whose record is that console's.
    if (reachPrivateConsole() != from.ip) {
        return fail("the private console is not reached at the join peer");
    }
    const uint32_t record = memory::AllocateSystem(xnet::CONSOLE_ADDRESS_BYTES, 16);
    uint32_t recorded = 0;
    if (xnet::Ipv4ToRecord(from.ip, record, 0) == 0) {
        std::memcpy(&recorded, memory::GuestBase() + record, 4);
    }
    if (recorded != ipOf("192.168.0.7")) {
        return fail("the join peer's address does not give the console's record back");
    }
    // Answered at the port the game knows; the port map sends it where the datagrams come from.
    const char unicast[] = "unicast";
    const uint32_t text = memory::AllocateSystem(16, 16);
    std::memcpy(memory::GuestBase() + text, unicast, sizeof unicast);
    if (xnet::SendTo(s, text, 7, guestEndpoint(from.ip, port)) != 7) {
        return fail("unicast send failed");
    }
    std::memcpy(memory::GuestBase() + text, "broadcast", 9);
    if (xnet::SendTo(s, text, 9, guestEndpoint(0xFFFFFFFF, port)) != 9) {
        return fail("broadcast send failed");
    }
    // Stay until the peer has had time to take both.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 0;
}

int peer(const char* layer_address, uint32_t port) {
    int error = 0;
    const ws::Socket socket = ws::OpenSocket(true, error);
    ws::SocketAddress local;
    local.port = net16(port);
    if (socket == ws::NO_SOCKET || ws::Bind(socket, local) != 0) {
        return fail("peer: no socket");
    }
    ws::SocketAddress to;
    to.ip = ipOf(layer_address);
    to.port = net16(port);
    bool unicast = false;
    bool broadcast = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * WAIT_MS);
    while (!(unicast && broadcast) && std::chrono::steady_clock::now() < end) {
        if (!unicast) {
            ws::SendBytes(socket, "hello", 5, 0, &to, error);
        }
        if (ws::WaitSocket(socket, false, 100) == 1) {
            char buffer[64];
            const long got = ws::ReceiveBytes(socket, buffer, sizeof buffer, 0, nullptr, error);
            const std::string text(buffer, got > 0 ? static_cast<size_t>(got) : 0);
            unicast = unicast || text == "unicast";
            broadcast = broadcast || (unicast && text == "broadcast");
        }
    }
    ws::Close(socket);
    if (!unicast) {
        return fail("peer: no unicast answer at the translated port");
    }
    return broadcast ? 0 : fail("peer: no broadcast at the translated port");
}

int lookup() {
    CommandLine line;
    setCommandLine(line);
    if (!memory::Reserve()) {
        return fail("no guest memory");
    }
    setJoin("  joinpeer.brux.test\t");
    xnet::Startup();
    const uint32_t join = ipOf("203.0.113.9");
    if (xnet::ResolveJoinPeer() != join || reachPrivateConsole() != join) {
        return fail("the join name with blanks around it was not resolved");
    }
    uint32_t recorded = 0;
    const uint32_t record = memory::AllocateSystem(xnet::CONSOLE_ADDRESS_BYTES, 16);
    if (xnet::Ipv4ToRecord(join, record, 0) == 0) {
        std::memcpy(&recorded, memory::GuestBase() + record, 4);
    }
    if (recorded != ipOf("192.168.0.7")) {
        return fail("the join peer's address does not give the console's record back");
    }
    const char name[] = "many.brux.test";
    const uint32_t text = memory::AllocateSystem(sizeof name, 16);
    std::memcpy(memory::GuestBase() + text, name, sizeof name);
    const uint32_t out = memory::AllocateSystem(4, 16);
    uint32_t block = 0;
    if (xnet::LookupHost(text, 0, out) != 0) {
        return fail("the lookup failed");
    }
    std::memcpy(&block, memory::GuestBase() + out, 4);
    xnet::LookupRecord found;
    std::memcpy(&found, memory::GuestBase() + block, sizeof found);
    if (found.status != 0 || found.count != xnet::MAX_LOOKUP_ADDRESSES) {
        return fail("twelve addresses did not give eight");
    }
    for (uint32_t i = 0; i < found.count; ++i) {
        if (found.addresses[i] != ipOf(("198.51.100." + std::to_string(i + 1)).c_str())) {
            return fail("the addresses are not the resolver's first eight in order");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "layer") == 0) {
        return layer(static_cast<uint32_t>(std::atoi(argv[2])));
    }
    if (argc == 4 && std::strcmp(argv[1], "peer") == 0) {
        return peer(argv[2], static_cast<uint32_t>(std::atoi(argv[3])));
    }
    if (argc == 2 && std::strcmp(argv[1], "lookup") == 0) {
        return lookup();
    }
    return fail("usage: nat_side layer PORT | nat_side peer ADDRESS PORT | nat_side lookup");
}
