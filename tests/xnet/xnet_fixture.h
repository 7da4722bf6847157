#pragma once

// Guest memory, guest calls and peers for the network tests: hooks called the way translated
// code calls them, guest socket addresses, and bare host sockets standing in for other consoles.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

#include "host/winsock/socket_calls.h"
#include "runtime/devices/xnet/hooks.h"
#include "runtime/devices/xnet/xnet.h"
#include "runtime/kernel/dispatcher.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/shell/command_line.h"
#include "runtime/shell/x86_context.h"

namespace xnettest {

namespace ws = host::winsock;
using Hook = void (*)(X86Context&, uint8_t*);

// A guest range no test ever commits.
inline constexpr uint32_t UNCOMMITTED = 0x7FFE0000;

inline uint32_t Word(uint32_t address) {
    uint32_t value;
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

inline void SetWord(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

inline uint8_t* Bytes(uint32_t address) {
    return memory::GuestBase() + address;
}

// Zeroed guest system memory.
inline uint32_t Alloc(uint32_t size) {
    const uint32_t address = memory::AllocateSystem(size, 16);
    EXPECT_NE(address, 0u);
    std::memset(Bytes(address), 0, size);
    return address;
}

inline uint32_t Text(const std::string& text) {
    const uint32_t address = Alloc(static_cast<uint32_t>(text.size() + 1));
    std::memcpy(Bytes(address), text.c_str(), text.size() + 1);
    return address;
}

constexpr uint16_t Net16(uint16_t value) {
    return static_cast<uint16_t>(value << 8 | value >> 8);
}

// The network-order address a.b.c.d.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a | b << 8 | c << 16 | d << 24;
}

inline ws::SocketAddress Endpoint(uint32_t ip, uint16_t port) {
    ws::SocketAddress address;
    address.ip = ip;
    address.port = Net16(port);
    return address;
}

// A guest socket address in guest memory.
inline uint32_t GuestEndpoint(uint32_t ip, uint16_t port) {
    const uint32_t address = Alloc(16);
    const ws::SocketAddress value = Endpoint(ip, port);
    std::memcpy(Bytes(address), &value, 16);
    return address;
}

struct HookCall {
    static constexpr uint32_t STACK_BYTES = 64 * 1024;
    X86Context context;

    HookCall() { context.esp = memory::AllocateSystem(STACK_BYTES, 16) + STACK_BYTES; }

    // Pushes the arguments last first and a return address, runs the hook; returns eax.
    uint32_t operator()(Hook hook, uint32_t popped_words, std::initializer_list<uint32_t> args) {
        const uint32_t before = context.esp;
        for (auto arg = args.end(); arg != args.begin();) {
            --arg;
            context.esp -= 4;
            SetWord(context.esp, *arg);
        }
        context.esp -= 4;
        SetWord(context.esp, 0x00012345);
        hook(context, memory::GuestBase());
        EXPECT_EQ(args.size(), popped_words) << "every argument is passed";
        EXPECT_EQ(context.esp, before) << "the hook pops its return address and its arguments";
        context.esp = before;
        return context.eax;
    }
};

#define XNET_CALL(call, hook, ...) (call)(xnet::hook, xnet::hook##Words, {__VA_ARGS__})

// Waits until a datagram is waiting on the guest socket: a loaded machine may deliver a loopback
// datagram a little after its send returned. False when none came within ten seconds.
inline bool WaitForDatagram(HookCall& call, uint32_t handle) {
    const uint32_t ready = Alloc(4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (XNET_CALL(call, HookIoctlSocket, handle, ws::WIN_FIONREAD, ready) == 0 &&
           Word(ready) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Word(ready) != 0;
}

// A guest event and its handle.
struct GuestEvent {
    std::shared_ptr<kernel::Object> object = kernel::MakeEvent(true, false);
    uint32_t handle = kernel::CreateHandle(object);
    ~GuestEvent() { kernel::CloseHandle(handle); }
    bool signalled() const {
        std::lock_guard<kernel::DispatcherMutex> lock(kernel::DispatcherLock());
        return object->signal_state != 0;
    }
};

// A bare host UDP socket, another console on the loopback network.
struct Peer {
    ws::Socket socket = ws::NO_SOCKET;
    explicit Peer(uint32_t ip, uint16_t port = 0) {
        int error = 0;
        socket = ws::OpenSocket(true, error);
        EXPECT_EQ(ws::Bind(socket, Endpoint(ip, port)), 0);
    }
    ~Peer() { ws::Close(socket); }
    uint16_t port() const {
        ws::SocketAddress local;
        ws::SocketName(socket, local);
        return Net16(local.port);
    }
    void send(const std::string& text, uint32_t ip, uint16_t port) const {
        int error = 0;
        const ws::SocketAddress to = Endpoint(ip, port);
        EXPECT_EQ(ws::SendBytes(socket, text.data(), text.size(), 0, &to, error),
                  static_cast<long>(text.size()));
    }
    // The next datagram within `ms` ("" when none came) and its sender.
    std::string receive(int ms = 2000, ws::SocketAddress* from = nullptr) const;
};

// Network addresses of this program's instance (set by the test program's environment).
void UseInstance(uint32_t instance);

} // namespace xnettest
