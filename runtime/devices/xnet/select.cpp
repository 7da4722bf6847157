// The guest's select on poll(), in rounds: Linux does not wake a wait whose socket another thread
// closes, so each round of at most 50 ms checks that every socket given still exists.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "host/winsock/readiness.h"
#include "runtime/devices/xnet/socket_table.h"
#include "runtime/devices/xnet/sockets.h"
#include "runtime/kernel/guest_access.h"

namespace xnet {

namespace {

constexpr uint32_t SET_COUNT = 3;
// Indexed like the addresses array in Select (read, write, error), so the order of the two must
// match.
constexpr uint8_t SET_READINESS[SET_COUNT] = {ws::READABLE, ws::WRITABLE, ws::EXCEPTIONAL};

// Remembers which host socket a handle named when the wait began. stillOpen compares against it
// later.
struct Pair {
    uint32_t handle;
    ws::Socket host;
};

// An address of 0 marks a set the guest did not pass. The pairs keep the guest's order and its
// duplicates for the answer, while hosts drops repeats so that a socket is polled and counted
// once.
struct GuestSet {
    uint32_t address = 0;
    std::vector<Pair> pairs;
    std::vector<ws::Socket> hosts; // distinct, at most 64
};

// The sets' counts become 0 when the wait ends with no socket to report.
void clearCounts(const GuestSet (&sets)[SET_COUNT]) {
    for (const GuestSet& set : sets) {
        if (set.address != 0) {
            guest::Write32(set.address, 0);
        }
    }
}

// False as soon as one handle has left the table or names another host socket than at the start.
// The lock is taken for this scan alone, so CloseSocket on another thread can get in between
// rounds.
bool stillOpen(const GuestSet (&sets)[SET_COUNT]) {
    Guard guard(NetworkLock());
    for (const GuestSet& set : sets) {
        for (const Pair& pair : set.pairs) {
            const SocketRecord* record = FindSocketLocked(pair.handle);
            if (!record || record->host != pair.host) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Works in four steps: copy the guest's sets, resolve their handles under the lock, poll without
// the lock, then write the ready handles back over the sets. The result is the number of ready
// sockets summed over the three sets, 0 on a timeout.
uint32_t Select(uint32_t read_set, uint32_t write_set, uint32_t error_set, uint32_t time_value) {
    GuestSet sets[SET_COUNT];
    const uint32_t addresses[SET_COUNT] = {read_set, write_set, error_set};
    std::vector<uint32_t> handles[SET_COUNT];
    for (uint32_t i = 0; i < SET_COUNT; ++i) {
        sets[i].address = addresses[i];
        if (addresses[i] == 0) {
            continue;
        }
        uint32_t count = 0;
        if (!guest::Read(addresses[i], count)) {
            return Fail(ws::WSAEFAULT);
        }
        // A set is a count followed by its handles from byte 4. A count of 100 is cut to 64, so
        // 256 bytes are read and the remaining handles are ignored.
        count = std::min(count, MAX_SET_HANDLES);
        handles[i].resize(count);
        if (count != 0 && !guest::ReadBytes(addresses[i] + 4, handles[i].data(), 4 * count)) {
            return Fail(ws::WSAEFAULT);
        }
    }
    // Stays at -1 for a null time address, which means a wait without a time limit.
    int64_t timeout_ms = -1;
    if (time_value != 0) {
        int32_t time[2];
        if (!guest::ReadBytes(time_value, time, sizeof time)) {
            return Fail(ws::WSAEFAULT);
        }
        // Seconds and microseconds: {1, 500000} gives 1500 ms. {0, 500} rounds down to 0 and polls
        // once, as does a negative time. The 64-bit product keeps large second counts from
        // overflowing.
        timeout_ms = std::max<int64_t>(0, int64_t{time[0]} * 1000 + time[1] / 1000);
    }

    bool any = false;
    std::vector<std::shared_ptr<const HostSocket>> held; // no descriptor is reused under the wait
    {
        // One lock over the three sets, so that they are resolved against the same state of the
        // table.
        Guard guard(NetworkLock());
        for (uint32_t i = 0; i < SET_COUNT; ++i) {
            for (const uint32_t handle : handles[i]) {
                const SocketRecord* record = FindSocketLocked(handle);
                // A handle that is unknown at the start is passed over and does not fail the call.
                // One that vanishes later, during the wait, does.
                if (!record || record->host == ws::NO_SOCKET) {
                    continue;
                }
                std::vector<ws::Socket>& hosts = sets[i].hosts;
                const bool known =
                    std::find(hosts.begin(), hosts.end(), record->host) != hosts.end();
                if (!known && hosts.size() == MAX_SET_HANDLES) {
                    continue;
                }
                if (!known) {
                    hosts.push_back(record->host);
                }
                sets[i].pairs.push_back({handle, record->host});
                held.push_back(record->owner);
                any = true;
            }
        }
    }
    // With nothing to poll, a positive timeout is slept through in full. The unlimited wait (-1)
    // returns at once, as no event could end it.
    if (!any) {
        if (timeout_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        }
        clearCounts(sets);
        return 0;
    }

    std::vector<ws::PollEntry> entries;
    for (uint32_t i = 0; i < SET_COUNT; ++i) {
        for (const ws::Socket host : sets[i].hosts) {
            // A socket in several sets shares one entry that collects the wanted bits of them all.
            // The iterator is taken anew after push_back, which may have moved the entries.
            auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const ws::PollEntry& e) { return e.socket == host; });
            if (entry == entries.end()) {
                entries.push_back({host, 0, 0});
                entry = entries.end() - 1;
            }
            entry->wanted |= SET_READINESS[i];
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int64_t round = BLOCKING_ROUND_MS;
        if (timeout_ms >= 0) {
            const int64_t spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
            // A timeout of 120 ms gives rounds of about 50, 50 and 20 ms. The lower bound of 0
            // matters when the time has run out, since a negative value would mean an endless wait
            // to poll().
            round = std::clamp<int64_t>(timeout_ms - spent, 0, BLOCKING_ROUND_MS);
        }
        int error = 0;
        const int ready =
            ws::PollSockets(entries.data(), entries.size(), static_cast<int>(round), error);
        if (ready < 0) {
            return Fail(error == ws::WSAECONNRESET ? ws::WSAEWOULDBLOCK : error);
        }
        if (ready > 0) {
            break;
        }
        // Checked after a round without events, so a close elsewhere is noticed within about one
        // round.
        if (!stillOpen(sets)) {
            return Fail(ws::WSAENOTSOCK);
        }
        // The first test ends a zero timeout after its single poll. The second ends a wait whose
        // time ran out during this round without polling again.
        if (round == 0 || (timeout_ms >= 0 && std::chrono::steady_clock::now() - start >=
                                                  std::chrono::milliseconds(timeout_ms))) {
            clearCounts(sets);
            return 0;
        }
    }

    uint32_t total = 0;
    for (uint32_t i = 0; i < SET_COUNT; ++i) {
        if (sets[i].address == 0) {
            continue;
        }
        // Looks at this set's own bit, so a socket in both the read and the write set that is
        // merely writable is reported in the write set alone.
        const auto isReady = [&](ws::Socket host) {
            return std::any_of(entries.begin(), entries.end(), [&](const ws::PollEntry& e) {
                return e.socket == host && (e.ready & SET_READINESS[i]) != 0;
            });
        };
        // Counts distinct sockets within a set, yet a socket ready in two sets counts twice.
        total += static_cast<uint32_t>(
            std::count_if(sets[i].hosts.begin(), sets[i].hosts.end(), isReady));
        uint32_t written = 0;
        for (const Pair& pair : sets[i].pairs) {
            if (isReady(pair.host)) {
                // The ready handles move to the front: 0x100, 0x104 and 0x108 with the middle one
                // idle become 0x100 and 0x108, with a count of 2. Overwriting is possible because
                // the handles were copied at the start, and the list can never grow past its
                // former length.
                guest::Write32(sets[i].address + 4 + 4 * written, pair.handle);
                ++written;
            }
        }
        guest::Write32(sets[i].address, written);
    }
    return total;
}

} // namespace xnet
