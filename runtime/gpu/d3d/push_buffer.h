#pragma once

// The push-buffer space the title writes GPU methods into, and the parsers that run the few
// methods that matter on the host. Callers hold the D3D lock.

#include <cstdint>

namespace d3d {

// Makes the space at least `bytes` (growing it, never shrinking) and starts it afresh: the
// device's put pointer at its start, the threshold 4 KB before its end, the scan at its start.
// Returns the start, 0 when no memory was left.
uint32_t FreshPushSpace(uint32_t bytes);
// The guest device's put pointer (0 without guest variables).
uint32_t DevicePut();
// Parses the words between the scan position and put, then moves the scan there.
void SyncPushBuffer(uint32_t put);
// Runs what the title recorded between start and end (end push, recorded push buffers).
void RunPushedCommands(uint32_t start, uint32_t end);
// An immediate-mode method; false when it is not one.
bool RunImmediateMethod(uint32_t method, uint32_t value);
void BeginImmediatePrimitive(uint32_t primitive);
void EndImmediatePrimitive();
bool ImmediatePrimitiveOpen();

// Exit: the immediate-mode shaders and vertex storage.
void FreeImmediateStorage();

inline constexpr uint32_t PUSH_SPACE_BYTES = 0x10000;

} // namespace d3d
