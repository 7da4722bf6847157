// What the game's memory hands the network calls: descriptor arrays, select sets and option
// values, with addresses that may point anywhere in the guest space. The first byte picks the
// call; nothing may touch memory that is not committed, and what is accepted stays in bounds.
#include <cstdint>
#include <cstring>

#include "runtime/devices/xnet/datagrams.h"
#include "runtime/devices/xnet/overlapped.h"
#include "runtime/devices/xnet/sockets.h"
#include "runtime/devices/xnet/xnet.h"
#include "runtime/kernel/memory.h"

namespace {

constexpr uint32_t PAGE_BYTES = 4096;

struct Guest {
    uint32_t page = 0;
    uint32_t time = 0;
    uint32_t udp = 0;
    uint32_t to = 0;
};

const Guest& guest() {
    static const Guest made = [] {
        Guest g;
        memory::Reserve();
        xnet::Startup();
        g.page = memory::AllocateSystem(PAGE_BYTES, 16);
        g.time = memory::AllocateSystem(8, 16);
        std::memset(memory::GuestBase() + g.time, 0, 8);
        g.udp = xnet::Socket(2, 2, 17);
        // Sends go to the discard port of this host only.
        g.to = memory::AllocateSystem(16, 16);
        const uint8_t discard[16] = {2, 0, 0, 9, 127, 0, 0, 1};
        std::memcpy(memory::GuestBase() + g.to, discard, sizeof discard);
        return g;
    }();
    return made;
}

uint32_t word(const uint8_t* data, size_t size, size_t at) {
    uint32_t value = 0;
    if (at + 4 <= size) {
        std::memcpy(&value, data + at, 4);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > PAGE_BYTES + 9) {
        return -1;
    }
    const Guest& g = guest();
    uint8_t* m = memory::GuestBase();
    std::memset(m + g.page, 0, PAGE_BYTES);
    std::memcpy(m + g.page, data + 9, size - 9);
    const uint32_t count = word(data, size, 1);
    const uint32_t extra = word(data, size, 5);
    switch (data[0] % 4) {
    case 0: {
        xnet::BufferList list;
        if (xnet::ReadBufferList(g.page, count, list) == 0) {
            if (list.size() != count || count > xnet::MAX_BUFFER_DESCRIPTORS) {
                __builtin_trap();
            }
            for (const xnet::GuestBuffer& buffer : list) {
                if (buffer.length != 0 && !memory::IsCommitted(buffer.address, buffer.length)) {
                    __builtin_trap();
                }
            }
        }
        break;
    }
    case 1: {
        // Sets at the page (and at a guest address from the input), never waiting.
        const uint32_t result = xnet::Select(g.page, extra, g.page + 2048, g.time);
        if (result != xnet::SOCKET_ERROR && result > 3 * xnet::MAX_SET_HANDLES) {
            __builtin_trap();
        }
        break;
    }
    case 2: {
        xnet::SetSockOpt(g.udp, count & 0xFFFF, extra & 0xFFFF, g.page, data[0] >> 2);
        const uint32_t length = g.page + PAGE_BYTES - 4;
        std::memcpy(m + length, &count, 4);
        xnet::GetSockOpt(g.udp, count & 0xFFFF, extra & 0xFFFF, g.page, length);
        break;
    }
    default:
        xnet::IssueOverlappedSend(g.udp, g.page, count, extra, g.to, 0);
        break;
    }
    return 0;
}
