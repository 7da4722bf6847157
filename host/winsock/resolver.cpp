/*
 * Asks the host's network stack for addresses and hands back raw s_addr values without swapping
 * bytes. Failure shows only as an empty list or 0, with no error code.
 */
#include "host/winsock/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host::winsock {

std::vector<uint32_t> ResolveIpv4(const std::string& name, size_t limit) {
    std::vector<uint32_t> found;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address, not one per socket type
    addrinfo* results = nullptr;
    // When the lookup fails there is no result list to free, so this return may skip freeaddrinfo.
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0) {
        return found;
    }
    for (addrinfo* at = results; at && found.size() < limit; at = at->ai_next) {
        if (at->ai_family == AF_INET && at->ai_addr) {
            found.push_back(reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr.s_addr);
        }
    }
    ::freeaddrinfo(results);
    return found;
}

uint32_t RouteSourceAddress(uint32_t ip, uint16_t port_network_order) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return 0;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = port_network_order;
    peer.sin_addr.s_addr = ip;
    uint32_t local = 0;
    // Connecting a datagram socket makes the kernel pick a route and bind a local address, which
    // getsockname then reads; before the connect that address would still be 0.0.0.0.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &length) == 0) {
            local = own.sin_addr.s_addr;
        }
    }
    ::close(socket);
    return local;
}

} // namespace host::winsock
