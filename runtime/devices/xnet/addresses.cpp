/*
 * Translates between console address records and IPv4 addresses, and serves host-name lookups,
 * keys and random bytes. RecordToIpv4 may replace a private address with a public peer's and notes
 * the record under the address it returned, so Ipv4ToRecord can give the same record back. The
 * address book, the registered key id and the set of live lookup blocks are guarded by the network
 * lock; the join peer has its own lock and an atomic copy. Guest pointers are checked before
 * results are written.
 */
#include "runtime/devices/xnet/addresses.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "host/winsock/resolver.h"
#include "runtime/devices/xnet/xnet.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/shell/log.h"
#include "runtime/shell/settings.h"

namespace xnet {

namespace {

constexpr uint32_t FAULT = ws::WSAEFAULT;

// Keyed by the address the game was given, which can differ from the ip inside the stored record.
std::unordered_map<uint32_t, ConsoleAddress> g_address_book; // network lock
uint8_t g_key_id[KEY_ID_BYTES] = {};                         // network lock
std::set<uint32_t> g_lookup_blocks;                          // network lock

// Guards the text last resolved and is held during the lookup, so threads asking for the same name
// wait for one answer. The address is atomic so that CachedJoinPeer need not wait.
std::mutex g_join_lock;
std::string g_join_text;
std::atomic<uint32_t> g_join_address{0};

bool writable(uint32_t address, uint64_t size) {
    return guest::ReadableBytes(address, size) != nullptr;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // Position difference plus one gives the length: in " ab " the first is 1 and the last 2, so
    // two characters are kept. Blank text has returned above.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Random bytes come from the host's random device itself: keys made here must not follow from a
// 32-bit seed.
void fillRandom(uint8_t* bytes, size_t count) {
    // One device serves the whole process, and concurrent calls on it are not synchronised by the
    // standard library, hence the lock.
    static std::mutex lock;
    static std::random_device device;
    Guard guard(lock);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(device());
    }
}

} // namespace

ConsoleAddress RecordFor(uint32_t ip) {
    ConsoleAddress record;
    record.ip = ip;
    record.ethernet[0] = 0x00;
    record.ethernet[1] = 0x50;
    record.ethernet[2] = 0xF2;
    // The first octet sits in the low byte of ip: a.b.c.d is held as 0xddccbbaa, so the shifts by
    // 8, 16 and 24 pick b, c and d.
    record.ethernet[3] = static_cast<uint8_t>(ip >> 8);
    record.ethernet[4] = static_cast<uint8_t>(ip >> 16);
    record.ethernet[5] = static_cast<uint8_t>(ip >> 24);
    return record;
}

uint32_t ResolveJoinPeer() {
    std::string text;
    {
        // The setting is copied out so that the overlay lock is not held during a name lookup,
        // which can take long.
        std::lock_guard<std::mutex> overlay(overlayMutex());
        text = settings().join_ip;
    }
    text = trimmed(text);
    Guard guard(g_join_lock);
    // A failed lookup is remembered too, as 0, and is not tried again until the text changes.
    if (text == g_join_text) {
        return g_join_address.load();
    }
    g_join_text = text;
    uint32_t address = 0;
    if (!text.empty()) {
        const std::vector<uint32_t> found = ws::ResolveIpv4(text, 1);
        address = found.empty() ? 0 : found.front();
        logMessage(1, "xnet: join %s -> %s", text.c_str(),
                   address != 0 ? FormatAddress(address).c_str() : "not found");
    }
    g_join_address.store(address);
    return address;
}

// Never starts a lookup, so a receive path can call it without blocking; it gives 0 until
// ResolveJoinPeer has found an address.
uint32_t CachedJoinPeer() {
    return g_join_address.load();
}

uint32_t WsaStartup(uint32_t data) {
    if (data != 0 && !writable(data, STARTUP_DATA_BYTES)) {
        return FAULT;
    }
    Startup();
    if (data != 0) {
        const uint8_t version[4] = {2, 2, 2, 2};
        // The fill must come before the version bytes or it would wipe them.
        guest::FillBytes(data, 0, STARTUP_DATA_BYTES);
        guest::WriteBytes(data, version, sizeof version);
    }
    return 0;
}

uint32_t LocalAddressRecord(uint32_t record) {
    if (!writable(record, CONSOLE_ADDRESS_BYTES)) {
        return FAULT;
    }
    Startup();
    guest::Write(record, RecordFor(LocalAddress()));
    return 6;
}

uint32_t RecordToIpv4(uint32_t record, uint32_t address_out) {
    ConsoleAddress given;
    if (!guest::Read(record, given) || !writable(address_out, 4)) {
        return FAULT;
    }
    const uint32_t ip = given.ip;
    if (ip == 0) {
        return ws::WSAEINVAL;
    }
    uint32_t answer = ip;
    // Another console's private address cannot be reached across the internet, so instance 0 puts
    // a public one in its place: the join address if that is public, else the last public peer.
    // With neither, the given address stays. ResolveJoinPeer may block and therefore runs before
    // the network lock is taken.
    if (ip != LocalAddress() && IsPrivateAddress(ip) && InstanceNumber() == 0) {
        const uint32_t join = ResolveJoinPeer();
        const uint32_t peer = LastPublicPeer();
        if (join != 0 && !IsPrivateAddress(join)) {
            answer = join;
        } else if (peer != 0) {
            answer = peer;
        }
    }
    {
        Guard guard(NetworkLock());
        // Filed under the answer, not under given.ip, because the answer is what the game will
        // pass to Ipv4ToRecord. A later record with the same answer replaces this one.
        g_address_book[answer] = given;
    }
    guest::Write32(address_out, answer);
    return 0;
}

uint32_t Ipv4ToRecord(uint32_t ip, uint32_t record_out, uint32_t key_id_out) {
    if ((record_out != 0 && !writable(record_out, CONSOLE_ADDRESS_BYTES)) ||
        (key_id_out != 0 && !writable(key_id_out, KEY_ID_BYTES))) {
        return FAULT;
    }
    ConsoleAddress record;
    uint8_t key_id[KEY_ID_BYTES];
    {
        Guard guard(NetworkLock());
        // Zero counts as the local console. An address missing from the book gets a record with
        // just its ip filled in and the Ethernet bytes zero.
        if (ip == 0 || ip == LocalAddress()) {
            record = RecordFor(LocalAddress());
        } else if (auto found = g_address_book.find(ip); found != g_address_book.end()) {
            record = found->second;
        } else {
            record.ip = ip;
        }
        std::memcpy(key_id, g_key_id, sizeof key_id);
    }
    if (record_out != 0) {
        guest::Write(record_out, record);
    }
    if (key_id_out != 0) {
        guest::WriteBytes(key_id_out, key_id, sizeof key_id);
    }
    return 0;
}

uint32_t LookupHost(uint32_t name, uint32_t event, uint32_t result_out) {
    if (!writable(result_out, 4) || !guest::ReadableBytes(name, 1)) {
        return FAULT;
    }
    const std::string text = kernel::ReadGuestString(name, MAX_HOST_NAME_BYTES);
    const uint32_t block = memory::AllocateSystem(LOOKUP_RECORD_BYTES, 16);
    if (block == 0) {
        logMessage(3, "xnet: no guest memory for the lookup of %s", text.c_str());
        return ws::WSAENOBUFS;
    }
    LookupRecord record;
    // The lookup finishes before this call returns. The limit passed here equals the size of
    // record.addresses, which the copy loop below relies on.
    const std::vector<uint32_t> found = ws::ResolveIpv4(text, MAX_LOOKUP_ADDRESSES);
    record.count = static_cast<uint32_t>(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        record.addresses[i] = found[i];
    }
    // A name that is not found is reported in the record's status; the call itself still returns
    // 0.
    record.status = record.count > 0 ? 0 : WSAHOST_NOT_FOUND;
    guest::Write(block, record);
    {
        Guard guard(NetworkLock());
        // Listed before the game learns the address, so that FreeLookup already accepts the block
        // when it is handed back.
        g_lookup_blocks.insert(block);
    }
    guest::Write32(result_out, block);
    logMessage(1, "xnet: dns %s -> %u addresses", text.c_str(), record.count);
    // Signalled last: a thread woken by the event finds both the record and the pointer to it
    // written.
    if (event != 0) {
        if (auto object = kernel::ReferenceHandle(event)) {
            kernel::SetEvent(object);
        }
    }
    return 0;
}

uint32_t FreeLookup(uint32_t block) {
    if (block == 0) {
        return 0;
    }
    {
        Guard guard(NetworkLock());
        // The erase is both the ownership test and the claim: of two calls with the same block,
        // one gets past it and frees the memory.
        if (g_lookup_blocks.erase(block) == 0) {
            LOG_FIRST_FEW(10, 2, "xnet: lookup block %08X is not one of ours, not freed", block);
            return 0;
        }
    }
    memory::FreeSystem(block);
    return 0;
}

uint32_t RandomBytes(uint32_t buffer, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (!writable(buffer, count)) {
        return FAULT;
    }
    std::vector<uint8_t> bytes(count);
    fillRandom(bytes.data(), bytes.size());
    guest::WriteBytes(buffer, bytes.data(), bytes.size());
    return 0;
}

uint32_t CreateKey(uint32_t key_id, uint32_t key) {
    if (!writable(key_id, KEY_ID_BYTES) || !writable(key, KEY_BYTES)) {
        return FAULT;
    }
    uint8_t id[KEY_ID_BYTES];
    uint8_t bytes[KEY_BYTES];
    fillRandom(id, sizeof id);
    fillRandom(bytes, sizeof bytes);
    // Clears the upper four bits of the first byte, so 0xB7 becomes 0x07.
    id[0] &= 0x0F;
    guest::WriteBytes(key_id, id, sizeof id);
    guest::WriteBytes(key, bytes, sizeof bytes);
    return 0;
}

uint32_t RegisterKey(uint32_t key_id) {
    uint8_t id[KEY_ID_BYTES];
    // Read into a local first, so a bad pointer leaves the registered id unchanged.
    if (!guest::ReadBytes(key_id, id, sizeof id)) {
        return FAULT;
    }
    Guard guard(NetworkLock());
    std::memcpy(g_key_id, id, sizeof id);
    return 0;
}

} // namespace xnet
