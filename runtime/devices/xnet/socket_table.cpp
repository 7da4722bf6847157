#include "runtime/devices/xnet/socket_table.h"

#include <unordered_map>

#include "runtime/devices/xnet/overlapped.h"
#include "runtime/files/boot.h"

namespace xnet {

namespace {

// Network lock. Never destroyed: the poll thread reads it until the process ends.
std::unordered_map<uint32_t, SocketRecord>& g_sockets =
    *new std::unordered_map<uint32_t, SocketRecord>;
uint32_t g_next_handle = FIRST_SOCKET_HANDLE; // network lock

// Sockets must not outlive a relaunch into the next process (which takes over the ports).
const bool g_relaunch_hook = (kernel::AddPreRelaunchHook(CloseAllSockets), true);

} // namespace

uint32_t RegisterSocket(ws::Socket host, bool datagram) {
    Guard guard(NetworkLock());
    const uint32_t handle = g_next_handle;
    g_next_handle += SOCKET_HANDLE_STEP;
    g_sockets[handle] = {host, std::make_shared<const HostSocket>(host),
                         static_cast<uint8_t>(datagram ? 1 : 0), 0, 0};
    return handle;
}

SocketRecord LookupSocket(uint32_t handle) {
    Guard guard(NetworkLock());
    const SocketRecord* record = FindSocketLocked(handle);
    return record ? *record : SocketRecord{};
}

SocketRecord* FindSocketLocked(uint32_t handle) {
    const auto found = g_sockets.find(handle);
    return found == g_sockets.end() ? nullptr : &found->second;
}

bool EraseSocketLocked(uint32_t handle) {
    const auto found = g_sockets.find(handle);
    if (found == g_sockets.end()) {
        return false;
    }
    DropPendingLocked(handle);
    g_sockets.erase(found);
    return true;
}

void CloseAllSockets() {
    Guard guard(NetworkLock());
    g_sockets.clear();
    DropAllPendingLocked();
}

} // namespace xnet
