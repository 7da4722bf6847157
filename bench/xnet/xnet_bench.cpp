// The network library's costs, as loopback instance 3: a datagram round trip through the guest
// calls beside the same round trip on bare host sockets (with the ratio), the latency from a
// datagram's arrival to the completion of a queued overlapped receive, and a broadcast's fan-out
// to the other loopback instances.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "host/winsock/readiness.h"
#include "host/winsock/socket_calls.h"
#include "runtime/devices/xnet/overlapped.h"
#include "runtime/devices/xnet/sockets.h"
#include "runtime/devices/xnet/xnet.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/shell/command_line.h"

namespace {

namespace ws = host::winsock;
using Clock = std::chrono::steady_clock;

constexpr uint32_t DATAGRAM_BYTES = 64;

// Handed from the two round-trip benchmarks to the ratio benchmark, which therefore has to be
// registered after them. The library may call a benchmark several times while it looks for an
// iteration count; the last call's figure stays.
double g_layer_ns = 0;
double g_bare_ns = 0;

uint8_t* guestBytes(uint32_t address) {
    return memory::GuestBase() + address;
}

// A zeroed guest block, aligned to 16 bytes. It stays allocated for the life of the process, so
// take blocks before the timed loop, not inside it.
uint32_t alloc(uint32_t size) {
    const uint32_t address = memory::AllocateSystem(size, 16);
    std::memset(guestBytes(address), 0, size);
    return address;
}

bool setUp() {
    // The static runs this once for the whole program, and later calls get the same answer, a
    // failure included. The instance number and the guest memory are in place before the network
    // starts.
    static const bool ready = [] {
        CommandLine line;
        line.instance = 3;
        setCommandLine(line);
        if (!memory::Reserve()) {
            return false;
        }
        xnet::Startup();
        return true;
    }();
    return ready;
}

// A guest UDP socket bound to this instance's address; its port in `port` (network order).
uint32_t guestSocket(uint16_t& port) {
    // Address family 2, type 2 and protocol 17 are IPv4, datagram and UDP.
    const uint32_t handle = xnet::Socket(2, 2, 17);
    const uint32_t address = alloc(16);
    // Only the family is set; the zero port and address leave the choice to the network layer.
    // GetSockName then overwrites the same block with the bound name, whose port sits at offset 2.
    guestBytes(address)[0] = 2;
    xnet::Bind(handle, address);
    xnet::GetSockName(handle, address, 0);
    std::memcpy(&port, guestBytes(address) + 2, 2);
    return handle;
}

// Copies the host structure's 16 bytes as they are, so its layout must match the guest's socket
// address. `port` is already in network order and is not swapped here.
uint32_t guestEndpoint(uint32_t ip, uint16_t port) {
    const uint32_t address = alloc(16);
    ws::SocketAddress value;
    value.ip = ip;
    value.port = port;
    std::memcpy(guestBytes(address), &value, 16);
    return address;
}

// Wall time since `start`, spread over the iterations. Call it after the loop and only with a
// nonzero count, since it divides by that count.
double nsPerIteration(Clock::time_point start, const benchmark::State& state) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

void BM_RoundTripThroughTheLayer(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("no guest memory");
        return;
    }
    uint16_t port_a = 0, port_b = 0;
    const uint32_t a = guestSocket(port_a);
    const uint32_t b = guestSocket(port_b);
    const uint32_t to_a = guestEndpoint(xnet::LocalAddress(), port_a);
    const uint32_t to_b = guestEndpoint(xnet::LocalAddress(), port_b);
    const uint32_t buffer = alloc(DATAGRAM_BYTES);
    const uint32_t source = alloc(16);
    // Sockets, endpoints and buffers exist by now, so the clock covers the four datagram calls of
    // each trip and not their set-up.
    const auto start = Clock::now();
    for (auto _ : state) {
        xnet::SendTo(a, buffer, DATAGRAM_BYTES, to_b);
        xnet::RecvFrom(b, buffer, DATAGRAM_BYTES, source, 0);
        xnet::SendTo(b, buffer, DATAGRAM_BYTES, to_a);
        if (xnet::RecvFrom(a, buffer, DATAGRAM_BYTES, source, 0) != DATAGRAM_BYTES) {
            state.SkipWithError("round trip failed");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed.
            break;
        }
    }
    if (state.iterations() != 0) {
        g_layer_ns = nsPerIteration(start, state);
    }
    xnet::CloseSocket(a);
    xnet::CloseSocket(b);
}
BENCHMARK(BM_RoundTripThroughTheLayer)->UseRealTime();

void BM_RoundTripOnBareSockets(benchmark::State& state) {
    int error = 0;
    const ws::Socket a = ws::OpenSocket(true, error);
    const ws::Socket b = ws::OpenSocket(true, error);
    ws::SocketAddress to_a, to_b;
    // Uses instance 3's loopback address, the instance the guest benchmark runs as, so both round
    // trips stay on loopback and can be compared.
    to_a.ip = to_b.ip = xnet::LoopbackAddress(3);
    ws::Bind(a, to_a);
    ws::Bind(b, to_b);
    // Reads back the bound names, because the sends below need the ports that were given out.
    ws::SocketName(a, to_a);
    ws::SocketName(b, to_b);
    uint8_t buffer[DATAGRAM_BYTES] = {};
    // Tries to read first and waits only when nothing has arrived, then tries again. Data or
    // another error ends it, the latter as a negative result that the length check below catches.
    const auto receive = [&](ws::Socket socket) {
        ws::SocketAddress from;
        for (;;) {
            const long got = ws::ReceiveBytes(socket, buffer, sizeof buffer, 0, &from, error);
            if (got >= 0 || error != ws::WSAEWOULDBLOCK) {
                return got;
            }
            ws::WaitSocket(socket, false, 50);
        }
    };
    const auto start = Clock::now();
    for (auto _ : state) {
        ws::SendBytes(a, buffer, sizeof buffer, 0, &to_b, error);
        receive(b);
        ws::SendBytes(b, buffer, sizeof buffer, 0, &to_a, error);
        if (receive(a) != static_cast<long>(DATAGRAM_BYTES)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    if (state.iterations() != 0) {
        g_bare_ns = nsPerIteration(start, state);
    }
    ws::Close(a);
    ws::Close(b);
}
BENCHMARK(BM_RoundTripOnBareSockets)->UseRealTime();

// The layer's round trip against the bare one (0 when one did not run).
void BM_RoundTripRatio(benchmark::State& state) {
    // There is nothing to time; the loop is run because the library expects it, and the counters
    // carry the result.
    for (auto _ : state) {
    }
    state.counters["layer_ns"] = g_layer_ns;
    state.counters["bare_ns"] = g_bare_ns;
    state.counters["layer_to_bare"] = g_bare_ns > 0 ? g_layer_ns / g_bare_ns : 0;
}
BENCHMARK(BM_RoundTripRatio)->Iterations(1);

// From the send of a datagram to the completion of the overlapped receive queued for it (the
// poll thread completes it), in microseconds.
void BM_OverlappedCompletionLatency(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("no guest memory");
        return;
    }
    uint16_t port_a = 0, port_b = 0;
    const uint32_t a = guestSocket(port_a);
    const uint32_t b = guestSocket(port_b);
    const uint32_t to_b = guestEndpoint(xnet::LocalAddress(), port_b);
    auto event = kernel::MakeEvent(true, false);
    const uint32_t handle = kernel::CreateHandle(event);
    const uint32_t buffer = alloc(DATAGRAM_BYTES);
    const uint32_t descriptor = alloc(8);
    // A guest buffer descriptor: the length in the first four bytes, the 32-bit guest address of
    // the data in the next four.
    std::memcpy(guestBytes(descriptor), &DATAGRAM_BYTES, 4);
    std::memcpy(guestBytes(descriptor + 4), &buffer, 4);
    const uint32_t block = alloc(20);
    // The event handle is the last word of the 20-byte overlapped block, at offset 16.
    std::memcpy(guestBytes(block + 16), &handle, 4);
    double total_us = 0;
    for (auto _ : state) {
        // Queued before the send, so the datagram finds a receive already waiting. The clock
        // starts after this call, which keeps the cost of queueing out of completion_us.
        xnet::IssueOverlapped(b, descriptor, 1, 0, 0, 0, 0, block);
        const auto sent = Clock::now();
        xnet::SendTo(a, buffer, DATAGRAM_BYTES, to_b);
        // Spins instead of sleeping, so the time to wake this thread is not added to the latency.
        // A completion that never comes ends the wait after one second and adds about 1,000,000 us
        // to the total.
        while (event->signal_state == 0 && Clock::now() - sent < std::chrono::seconds(1)) {
        }
        total_us += std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
        state.PauseTiming();
        // Without this the next wait would end at once on the old completion. It is done with the
        // timer paused, as it is no part of the latency.
        kernel::ResetEvent(event);
        state.ResumeTiming();
    }
    state.counters["completion_us"] =
        state.iterations() != 0 ? total_us / static_cast<double>(state.iterations()) : 0;
    kernel::CloseHandle(handle);
    xnet::CloseSocket(a);
    xnet::CloseSocket(b);
}
BENCHMARK(BM_OverlappedCompletionLatency)->UseRealTime();

// One broadcast: the copies to the seven other loopback instances (none listening).
void BM_BroadcastFanOut(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("no guest memory");
        return;
    }
    uint16_t port = 0;
    const uint32_t s = guestSocket(port);
    // Broadcasts go to the same port number that this socket was given.
    const uint32_t everyone = guestEndpoint(xnet::BROADCAST_ADDRESS, port);
    const uint32_t buffer = alloc(DATAGRAM_BYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(xnet::SendTo(s, buffer, DATAGRAM_BYTES, everyone));
    }
    // Counts copies, not sends: one send is seven items, so the item rate gives the cost per copy.
    state.SetItemsProcessed(state.iterations() * (xnet::MAX_LOOPBACK_INSTANCE - 1));
    xnet::CloseSocket(s);
}
BENCHMARK(BM_BroadcastFanOut)->UseRealTime();

} // namespace
