// The netplay datagrams as the pump hands them on from the peer's address: the header, the tag
// and every body through the receiver, with the session in the phase and match the first byte
// picks. The second byte's lowest bit gives the datagram the tag of the session's key (so the
// bodies are reached); without it the datagram's own last bytes are taken as its tag. Its bit 1
// gives the session a meeting secret, and its bit 2 the datagram the tag of the secret's key, as
// READY and the first picks carry it.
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
    s.meeting.own_keys = own;
    s.meeting.keys.Set(s.match, key);
    s.meeting.keys.Set(static_cast<uint16_t>(s.match + 1), key);
    static const std::vector<uint8_t> secret(32, 0x5B);
    s.meeting.SetSecret(data[1] & 2 ? secret : std::vector<uint8_t>{});
    std::vector<uint8_t> bytes(data + 2, data + size);
    const netplay::DatagramKey* tag_key = data[1] & 1   ? &key
                                          : data[1] & 4 ? s.meeting.TagKey()
                                                        : nullptr;
    if (tag_key) {
        const size_t length = bytes.size();
        bytes.resize(length + netplay::TAG_BYTES);
        netplay::MakeTag(*tag_key, bytes.data(), length, bytes.data() + length);
    }
    netplay::Receive(bytes.data(), bytes.size());
    // What the receiver stored stays within its bounds.
    const netplay::InputMap& remote = s.inputs.Remote();
    if (!remote.empty() && remote.rbegin()->first > s.current + netplay::INPUT_WINDOW_FRAMES) {
        __builtin_trap();
    }
    if (s.meeting.peer_setup.size() > 255) {
        __builtin_trap();
    }
    return 0;
}
