// The netplay datagrams as the pump hands them on from the peer's address: the header, the tag
// and every body through the receiver, with the session in the phase and match the first byte
// picks. The second byte's lowest bit gives the datagram the tag of the session's key (so the
// bodies are reached); without it the datagram's own last bytes are taken as its tag.
#include <cstdint>
#include <vector>

#include "runtime/netplay/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > netplay::RECEIVE_BYTES + 2) {
        return -1;
    }
    static netplay::KeyPair own = [] {
        netplay::KeyPair pair;
        netplay::MakeKeyPair(pair);
        return pair;
    }();
    const netplay::DatagramKey key = {1, 2, 3, 4, 5, 6, 7, 8};
    netplay::Session& s = netplay::session();
    s = netplay::Session{};
    s.active = true;
    s.phase = data[0] & 3 ? (data[0] & 3) + 1 : netplay::PHASE_CONFIGURED;
    s.match = static_cast<uint16_t>(data[0] >> 4);
    s.last_left = data[0] & 8 ? s.match : -1;
    s.current = 100;
    s.inputs.PutLocal(5, {});
    s.own_keys = own;
    s.keys.Set(s.match, key);
    s.keys.Set(static_cast<uint16_t>(s.match + 1), key);
    std::vector<uint8_t> bytes(data + 2, data + size);
    if (data[1] & 1) {
        const size_t length = bytes.size();
        bytes.resize(length + netplay::TAG_BYTES);
        netplay::MakeTag(key, bytes.data(), length, bytes.data() + length);
    }
    netplay::Receive(bytes.data(), bytes.size());
    // What the receiver stored stays within its bounds.
    const netplay::InputMap& remote = s.inputs.Remote();
    if (!remote.empty() && remote.rbegin()->first > s.current + netplay::INPUT_WINDOW_FRAMES) {
        __builtin_trap();
    }
    if (s.peer_setup.size() > 255) {
        __builtin_trap();
    }
    return 0;
}
