/*
 * Owns the process-wide network state: the two locks, this instance's address, the last public
 * peer and the per-thread error code. Startup picks the address, resolves the join peer and starts
 * the poll thread, once however often it is called. Before that, LocalAddress gives the first
 * loopback address.
 */
#include "runtime/devices/xnet/xnet.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "host/winsock/resolver.h"
#include "runtime/devices/xnet/overlapped.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/log.h"

namespace xnet {

namespace {

// Any public address will do: its route picks the interface that faces the internet.
constexpr uint32_t ROUTE_PROBE_ADDRESS = 0x350200C0; // 192.0.2.53
// Stored in network byte order: the bytes in memory are 00 35, and 0x35 is 53.
constexpr uint16_t ROUTE_PROBE_PORT = 0x3500;        // 53

std::once_flag g_started;
uint32_t g_instance = 0;
std::atomic<uint32_t> g_local{LoopbackAddress(1)};
std::atomic<uint32_t> g_last_public_peer{0};
thread_local int32_t t_last_error = 0;

void startOnce() {
    g_instance = instanceNumber();
    // A numbered instance keeps its own loopback address; instance 0 starts from the first one and
    // keeps it if no route is found.
    uint32_t local = LoopbackAddress(g_instance == 0 ? 1 : g_instance);
    if (g_instance == 0) {
        if (const uint32_t routed = ws::RouteSourceAddress(ROUTE_PROBE_ADDRESS, ROUTE_PROBE_PORT)) {
            local = routed;
        }
    }
    g_local.store(local);
    logMessage(1, "xnet: %s address %s", g_instance != 0 ? "loopback instance" : "LAN",
               FormatAddress(local).c_str());
    ResolveJoinPeer();
    std::thread(PollThread).detach();
}

} // namespace

// A function-local static is built on first use, so the lock is ready even for callers that run
// during static initialisation.
std::mutex& NetworkLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& PeerLock() {
    static std::mutex lock;
    return lock;
}

void Startup() {
    std::call_once(g_started, startOnce);
}

uint32_t InstanceNumber() {
    return g_instance;
}

uint32_t LocalAddress() {
    return g_local.load();
}

bool IsPrivateAddress(uint32_t address) {
    const uint32_t first = address & 0xFF;
    const uint32_t second = address >> 8 & 0xFF;
    return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168) || (first == 169 && second == 254);
}

std::string FormatAddress(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address & 0xFF, address >> 8 & 0xFF,
                  address >> 16 & 0xFF, address >> 24);
    return text;
}

std::string FormatEndpoint(const ws::SocketAddress& address) {
    const uint32_t port = (address.port & 0xFF) << 8 | address.port >> 8;
    return FormatAddress(address.ip) + ":" + std::to_string(port);
}

uint32_t LastPublicPeer() {
    return g_last_public_peer.load();
}

uint32_t ExchangeLastPublicPeer(uint32_t address) {
    return g_last_public_peer.exchange(address);
}

int32_t LastError() {
    return t_last_error;
}

void SetLastError(int32_t error) {
    t_last_error = error;
}

// Lets a caller set the error and return the failure value in one statement.
uint32_t Fail(int32_t error) {
    t_last_error = error;
    return SOCKET_ERROR;
}

} // namespace xnet
