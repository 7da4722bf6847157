#pragma once

// The process's orderly end and the guest's requests to leave.

#include <cstdint>

namespace kernel {

// Runs the before-exit callback (the shell restores the display mode there), writes
// "Exit (%d)", flushes the log and ends the process without running static destructors, so
// that guest threads still running cannot crash after the exit line. A second caller waits.
[[noreturn]] void Exit(int code);

using BeforeExit = void (*)();
BeforeExit SetBeforeExit(BeforeExit callback);

// Called by HalReturnToFirmware with the firmware routine; it relaunches into another image
// when the game asked for one (and then does not return). When it returns, or none is
// installed, the game leaves: "the game asked to leave (HalReturnToFirmware %u)" and exit 0.
using ReturnToFirmwareHandler = void (*)(uint32_t routine);
ReturnToFirmwareHandler SetReturnToFirmwareHandler(ReturnToFirmwareHandler handler);

// The game's requests, also reachable from host code.
[[noreturn]] void ReturnToFirmware(uint32_t routine);
[[noreturn]] void InitiateShutdown();

} // namespace kernel
