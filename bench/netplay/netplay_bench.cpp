// Netplay's costs beside their peers: a loopback datagram round trip through our socket layer and
// through the bare system calls, the pump, and lockstep frames against an answering peer.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "host/winsock/winsock.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/session.h"
#include "tests/fixtures/title/title_layout.h"

namespace {

namespace ws = host::winsock;
using Clock = std::chrono::steady_clock;

// Two UDP sockets on loopback that live as long as the benchmark run. Port 0 lets the system
// choose the ports, so the real addresses have to be read back after opening.
struct SocketPair {
    ws::Socket a = ws::NO_SOCKET, b = ws::NO_SOCKET;
    ws::Address a_address, b_address;
    SocketPair() {
        int error = 0;
        a = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        b = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        ws::LocalAddress(a, a_address);
        ws::LocalAddress(b, b_address);
    }
    ~SocketPair() {
        ws::Close(a);
        ws::Close(b);
    }
};

// Busy-waits for one datagram, so no sleep or wake-up enters the timing. Every negative result is
// retried whatever its error, so call it only after something was sent to the socket; an empty
// datagram counts as an arrival.
long receiveSpinning(ws::Socket socket, uint8_t* buffer, size_t size) {
    for (;;) {
        int error = 0;
        const long got = ws::ReceiveFrom(socket, buffer, size, nullptr, error);
        if (got >= 0) {
            return got;
        }
    }
}

// The peer: the same round trip with bare sendto and recvfrom.
double bareRoundTripNs(int rounds) {
    // Non-blocking, so the receive loops below spin just as receiveSpinning does and the two
    // figures stay comparable.
    const int a = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int b = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is zero, so both binds can share the struct and still get different
    // ports; getsockname then tells which.
    bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address);
    bind(b, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockaddr_in a_at{}, b_at{};
    socklen_t length = sizeof a_at;
    getsockname(a, reinterpret_cast<sockaddr*>(&a_at), &length);
    // getsockname overwrites the length, so it is set again before the second call.
    length = sizeof b_at;
    getsockname(b, reinterpret_cast<sockaddr*>(&b_at), &length);
    uint8_t buffer[1500] = {};
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // The same 33 bytes as in BM_LoopbackRoundTrip, so both sides move equal payloads.
        sendto(a, buffer, 33, 0, reinterpret_cast<sockaddr*>(&b_at), sizeof b_at);
        while (recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr) < 0) {
        }
        sendto(b, buffer, 33, 0, reinterpret_cast<sockaddr*>(&a_at), sizeof a_at);
        while (recvfrom(a, buffer, sizeof buffer, 0, nullptr, nullptr) < 0) {
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    close(a);
    close(b);
    return ns / rounds;
}

void BM_LoopbackRoundTrip(benchmark::State& state) {
    SocketPair pair;
    uint8_t buffer[1500] = {};
    int error = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        ws::SendTo(pair.a, buffer, 33, pair.b_address, error);
        receiveSpinning(pair.b, buffer, sizeof buffer);
        ws::SendTo(pair.b, buffer, 33, pair.a_address, error);
        receiveSpinning(pair.a, buffer, sizeof buffer);
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    // The bare run follows the iteration count up to 20000 and adds one so that it is never zero:
    // 500 iterations give 501 rounds, a million give 20001.
    const double bare =
        bareRoundTripNs(static_cast<int>(std::min<int64_t>(state.iterations(), 20000)) + 1);
    state.counters["bare_ns"] = bare;
    state.counters["ratio_to_bare"] = ours / bare;
}
BENCHMARK(BM_LoopbackRoundTrip);

// A session whose peer is a socket of the benchmark.
struct BenchSession {
    ws::Socket peer = ws::NO_SOCKET;
    ws::Address peer_address;
    uint16_t local = 0;
    BenchSession() {
        int error = 0;
        peer = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        ws::LocalAddress(peer, peer_address);
        // Opened only to learn a free port number. It is closed before the number goes into the
        // configuration, so that the session can use the port itself.
        const ws::Socket probe = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        ws::Address at;
        ws::LocalAddress(probe, at);
        ws::Close(probe);
        local = at.port;
        netplay::Config config;
        config.local_port = local;
        config.peer = "127.0.0.1:" + std::to_string(peer_address.port);
        config.rollback = 0;
        netplay::SetConfig(config);
        netplay::TakeConfig();
    }
    ~BenchSession() {
        // The session is stopped while the peer socket is still open; the socket is closed last.
        netplay::Stop();
        netplay::TakeConfig();
        ws::Close(peer);
    }
};

void BM_Pump(benchmark::State& state) {
    BenchSession session;
    netplay::Session& s = netplay::session();
    // The phase and match are set by hand, which puts the session in lockstep without any exchange
    // with the peer.
    s.phase = netplay::PHASE_LOCKSTEP;
    s.match = 1;
    // One message with eight records is built once and sent for every datagram, so after the first
    // delivery the pump is handed repeats of the same bytes.
    netplay::InputsBody body;
    body.records.resize(8);
    netplay::Message message;
    netplay::BuildInputs(message, 1, 1, body);
    const int waiting = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Sending is kept out of the timing, so the figure covers Pump alone: with nothing waiting
        // for argument 0, and after 100 sends for argument 100.
        state.PauseTiming();
        for (int i = 0; i < waiting; ++i) {
            int error = 0;
            ws::SendTo(session.peer, message.data, static_cast<size_t>(message.length),
                       {ws::LOOPBACK, session.local}, error);
        }
        state.ResumeTiming();
        netplay::Pump();
    }
    state.SetItemsProcessed(state.iterations() * waiting);
}
BENCHMARK(BM_Pump)->Arg(0)->Arg(100);

// Lockstep frames at lag 0 against a peer thread that mirrors each inputs message back.
void BM_LockstepFrames(benchmark::State& state) {
    memory::Commit(title::MATCH, 0x1000, 0x04);
    BenchSession session;
    netplay::Session& s = netplay::session();
    std::atomic<bool> stop{false};
    // The thread uses session and stop by reference, so it must be joined before either goes out
    // of scope.
    std::thread peer([&] {
        uint8_t buffer[1500];
        while (!stop) {
            int error = 0;
            const long got = ws::ReceiveFrom(session.peer, buffer, sizeof buffer, nullptr, error);
            // Shorter datagrams and failed receives are skipped, which also ensures that byte 5
            // was really received before it is changed.
            if (got >= 8) {
                // The echo differs from the received message in this byte alone.
                buffer[5] = 1;
                ws::SendTo(session.peer, buffer, static_cast<size_t>(got),
                           {ws::LOOPBACK, session.local}, error);
            }
        }
    });
    s.phase = netplay::PHASE_LOCKSTEP;
    s.match = 1;
    s.intro = 0;
    // Entries 0 and 1 get default inputs before the first timed call.
    s.inputs.PutLocal(0, {});
    s.inputs.PutLocal(1, {});
    for (auto _ : state) {
        netplay::OnAfterInput(0);
    }
    // The flag ends the peer's loop and join waits for it. Only then may BenchSession's destructor
    // close the socket the thread reads from.
    stop = true;
    peer.join();
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The answers come from another thread, so wall time is used; the CPU time of this thread alone
// would not show the full wait, and the frame rate is computed from the same clock.
BENCHMARK(BM_LockstepFrames)->UseRealTime();

} // namespace
