#pragma once

// The console's 36-byte address records and their translation to and from IPv4, the address book
// that makes it reversible, host-name lookups, keys and random bytes. Each call takes guest
// addresses and gives the console library's result; a pointer that does not name committed guest
// memory gives WSAEFAULT with nothing written.

#include <cstdint>

namespace xnet {

inline constexpr uint32_t CONSOLE_ADDRESS_BYTES = 36;
inline constexpr uint32_t LOOKUP_RECORD_BYTES = 40;
inline constexpr uint32_t MAX_LOOKUP_ADDRESSES = 8;
inline constexpr uint32_t MAX_HOST_NAME_BYTES = 256;
inline constexpr uint32_t KEY_ID_BYTES = 8;
inline constexpr uint32_t KEY_BYTES = 16;
inline constexpr uint32_t STARTUP_DATA_BYTES = 400;

struct ConsoleAddress {
    uint32_t ip = 0;
    uint8_t unused[6] = {};
    uint8_t ethernet[6] = {};
    uint8_t rest[20] = {};
};
static_assert(sizeof(ConsoleAddress) == CONSOLE_ADDRESS_BYTES);

struct LookupRecord {
    uint32_t status = 0;
    uint32_t count = 0;
    uint32_t addresses[MAX_LOOKUP_ADDRESSES] = {};
};
static_assert(sizeof(LookupRecord) == LOOKUP_RECORD_BYTES);

// The record this layer builds for an address: the address and the Ethernet address 00 50 F2
// followed by the address's last three octets.
ConsoleAddress RecordFor(uint32_t ip);

uint32_t WsaStartup(uint32_t data);
uint32_t LocalAddressRecord(uint32_t record);
uint32_t RecordToIpv4(uint32_t record, uint32_t address_out);
uint32_t Ipv4ToRecord(uint32_t ip, uint32_t record_out, uint32_t key_id_out);
uint32_t LookupHost(uint32_t name, uint32_t event, uint32_t result_out);
// Frees only blocks LookupHost made; any other address is left alone.
uint32_t FreeLookup(uint32_t block);

uint32_t RandomBytes(uint32_t buffer, uint32_t count);
uint32_t CreateKey(uint32_t key_id, uint32_t key);
uint32_t RegisterKey(uint32_t key_id);

} // namespace xnet
