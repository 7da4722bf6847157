// The netplay datagrams as the pump hands them on from the peer's address: the header and every
// body through the dispatcher, with the session in the phase and match the first byte picks.
#include <cstdint>

#include "runtime/netplay/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > netplay::RECEIVE_BYTES + 1) {
        return -1;
    }
    netplay::Session& s = netplay::session();
    s = netplay::Session{};
    s.active = true;
    s.phase = data[0] & 3 ? (data[0] & 3) + 1 : netplay::PHASE_CONFIGURED;
    s.match = static_cast<uint16_t>(data[0] >> 4);
    s.last_left = data[0] & 8 ? s.match : -1;
    s.current = 100;
    s.local[5] = {};
    netplay::Dispatch(data + 1, size - 1);
    // What the dispatch stored stays within its bounds.
    if (!s.remote.empty() && s.remote.rbegin()->first > s.current + 600) {
        __builtin_trap();
    }
    if (s.peer_setup.size() > 255) {
        __builtin_trap();
    }
    return 0;
}
