#pragma once

// The guest's socket calls. Each takes guest values and addresses and gives the guest's result:
// a handle, a count or 0, or SOCKET_ERROR (0xFFFFFFFF) with the thread's last network error.
// Guest pointers, lengths and sets are checked against committed guest memory first (WSAEFAULT);
// every host call that fills something goes through a host buffer and a copy, so that writes to
// guest memory take the one checked path. A blocking guest socket waits in rounds of 50 ms with
// no lock held, looking its handle up again each round, so a close from another thread ends it.

#include <cstdint>

namespace xnet {

inline constexpr uint32_t BLOCKING_ROUND_MS = 50;
inline constexpr uint32_t CONNECT_TIMEOUT_MS = 10000;
inline constexpr uint32_t MAX_SET_HANDLES = 64;

uint32_t Socket(uint32_t family, uint32_t type, uint32_t protocol);
uint32_t CloseSocket(uint32_t handle);
uint32_t Shutdown(uint32_t handle, uint32_t how);
uint32_t IoctlSocket(uint32_t handle, uint32_t command, uint32_t argument);
uint32_t SetSockOpt(uint32_t handle, uint32_t level, uint32_t option, uint32_t value,
                    uint32_t length);
uint32_t GetSockOpt(uint32_t handle, uint32_t level, uint32_t option, uint32_t value,
                    uint32_t length_pointer);
uint32_t GetSockName(uint32_t handle, uint32_t address, uint32_t length_pointer);
uint32_t Bind(uint32_t handle, uint32_t address);
uint32_t Connect(uint32_t handle, uint32_t address);
uint32_t Listen(uint32_t handle, uint32_t backlog);
uint32_t Accept(uint32_t handle, uint32_t address, uint32_t length_pointer);
uint32_t Select(uint32_t read_set, uint32_t write_set, uint32_t error_set, uint32_t time_value);
uint32_t RecvFrom(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t source,
                  uint32_t source_length);
uint32_t Recv(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t flags);
uint32_t Send(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t flags);
uint32_t SendTo(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t destination);

} // namespace xnet
