/*
 * Gives the network tests a host-side receive with a time limit, and starts the library under a
 * chosen instance number once guest memory is reserved.
 */
#include "tests/xnet/xnet_fixture.h"

#include "host/winsock/readiness.h"

namespace xnettest {

// A timeout, a failed receive and an empty datagram all return an empty string.
std::string Peer::receive(int ms, ws::SocketAddress* from) const {
    if (ws::WaitSocket(socket, false, ms) != 1) {
        return {};
    }
    char buffer[2048];
    int error = 0;
    const long received = ws::ReceiveBytes(socket, buffer, sizeof buffer, 0, from, error);
    return received < 0 ? std::string() : std::string(buffer, static_cast<size_t>(received));
}

void UseInstance(uint32_t instance) {
    CommandLine line;
    line.instance = instance;
    setCommandLine(line);
    ASSERT_TRUE(memory::Reserve());
    xnet::Startup();
    ASSERT_EQ(xnet::InstanceNumber(), instance);
}

} // namespace xnettest
