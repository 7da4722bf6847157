#pragma once

// The console library's controller calls, device tracking, utility drive and launches, answered
// by the runtime. A controller handle is a 16-byte guest system block naming one port; each state
// read takes a fresh port state and numbers its packets by change. The console services lock
// guards the handle table and the device-tracking words and is taken before the input lock.

#include <cstdint>
#include <string>

namespace xapi {

// The console's error numbers.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_IO_PENDING = 997;
inline constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

inline constexpr uint32_t POLL_INTERVAL_MS = 250;
inline constexpr uint32_t STATE_RECORD_BYTES = 22;
inline constexpr uint32_t CAPABILITIES_RECORD_BYTES = 25;

// What differs per edition, defined by the edition part: the game's gamepad device-type record
// (its three tracking words), the second device type's, and the export name of the launch hook
// whose own routine the game-code library exports with "__imp_" in front.
struct EditionDevices {
    uint32_t gamepad_type = 0;
    uint32_t second_type = 0;
    const char* launch_hook = "";
};
extern const EditionDevices EDITION_DEVICES;

// The answer to "is there a translated image for this launch path": by default whether
// kernel::FindRecompiledImage names one. Tests put another in place; null restores the default.
using ImageFinder = bool (*)(const std::string& guest_path);
void SetImageFinder(ImageFinder finder);

// The typed calls behind the hooks; guest addresses in, console error numbers out.
uint32_t MountUtilityDrive();
uint32_t InitDevices();
uint32_t OpenController(uint32_t device_type, uint32_t port);
uint32_t CloseController(uint32_t handle);
uint32_t GetState(uint32_t handle, uint32_t record);
uint32_t GetCapabilities(uint32_t handle, uint32_t record);
uint32_t SetVibration(uint32_t handle, uint32_t feedback);

// One poll of the four ports into the device-tracking words; takes the console services lock.
void PollPorts();

} // namespace xapi
