#pragma once

// IPv4 host-name resolution and the local address that routes toward a given address. Addresses
// here are in network byte order, as they sit in a socket address (first octet lowest).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::winsock {

// At most `limit` IPv4 addresses of `name` in the resolver's order; empty when it does not
// resolve.
std::vector<uint32_t> ResolveIpv4(const std::string& name, size_t limit);

// The address of the interface the host would use to reach `ip` (a UDP socket connected there,
// which sends nothing); 0 when there is no route or no address.
uint32_t RouteSourceAddress(uint32_t ip, uint16_t port_network_order);

} // namespace host::winsock
