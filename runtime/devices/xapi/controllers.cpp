/*
 * Answers the game's controller calls from host pad states and mirrors the connected ports into
 * guest memory. Opening a port allocates a guest block whose address is both the handle and the
 * key of a table entry; state reads look the entry up, fetch a fresh pad state and number it by
 * change. A detached thread, started by the first InitDevices, repeats the port poll. The table,
 * the thread flag and the polls share one lock, which is not held while the thread sleeps.
 */
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "runtime/devices/input/ports.h"
#include "runtime/devices/xapi/xapi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/shell/log.h"

namespace xapi {

namespace {

constexpr uint32_t HANDLE_BLOCK_BYTES = 16;
constexpr uint32_t TRACKING_WORDS = 3;
constexpr uint32_t FEEDBACK_EVENT = 4;
constexpr uint32_t FEEDBACK_LEFT = 66;
constexpr uint32_t FEEDBACK_RIGHT = 68;

// Packet and last belong to the handle, not the port, so two handles open on one port count
// changes separately.
struct Entry {
    uint32_t port = 0;
    uint32_t packet = 0;
    input::PadState last;
};

struct Services {
    std::mutex lock;
    std::unordered_map<uint32_t, Entry> handles;
    bool poll_thread_started = false;
};

Services& State() {
    static Services services;
    return services;
}

void ClearTrackingWords(uint32_t type) {
    for (uint32_t i = 0; i < TRACKING_WORDS; ++i) {
        guest::Write32(type + 4 * i, 0);
    }
}

// Console services lock held.
void PollLocked() {
    uint32_t mask = 0;
    for (uint32_t port = 0; port < input::PORT_COUNT; ++port) {
        if (input::ReadPad(port).connected) {
            mask |= 1u << port;
        }
    }
    const uint32_t words = EDITION_DEVICES.gamepad_type;
    const uint32_t connected = guest::ReadOr<uint32_t>(words);
    if (mask != connected) {
        // The poll adds change bits and never removes one. With ports 0 and 2 connected the mask
        // is 5; if the first word held 1, then 1 ^ 5 = 4 is added here, marking port 2.
        guest::Write32(words + 4, guest::ReadOr<uint32_t>(words + 4) | (connected ^ mask));
        guest::Write32(words, mask);
        logMessage(1, "xapi: controller ports now %X", mask);
    }
}

void PollForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
        PollPorts();
    }
}

// The port behind a handle, or nothing.
bool PortOf(uint32_t handle, uint32_t& port) {
    // Copies the port out so the caller can read the pad after the lock is released; the handle
    // may be closed in between.
    const std::lock_guard lock(State().lock);
    const auto found = State().handles.find(handle);
    if (found == State().handles.end()) {
        return false;
    }
    port = found->second.port;
    return true;
}

void WriteState(uint32_t record, uint32_t packet, const input::PadState& state) {
    // Packed by hand to fixed offsets, so the layout of PadState does not matter: packet at 0,
    // buttons at 4, analog bytes from 6, the four stick axes from 14 to the end at 22.
    uint8_t bytes[STATE_RECORD_BYTES];
    std::memcpy(bytes, &packet, 4);
    std::memcpy(bytes + 4, &state.buttons, 2);
    std::memcpy(bytes + 6, state.analog, input::ANALOG_CONTROLS);
    std::memcpy(bytes + 14, &state.thumbLX, 2);
    std::memcpy(bytes + 16, &state.thumbLY, 2);
    std::memcpy(bytes + 18, &state.thumbRX, 2);
    std::memcpy(bytes + 20, &state.thumbRY, 2);
    guest::WriteBytes(record, bytes, sizeof bytes);
}

} // namespace

void PollPorts() {
    const std::lock_guard lock(State().lock);
    PollLocked();
}

uint32_t InitDevices() {
    ClearTrackingWords(EDITION_DEVICES.gamepad_type);
    ClearTrackingWords(EDITION_DEVICES.second_type);
    const std::lock_guard lock(State().lock);
    // Polling at once puts ports that are already connected into the words before the call
    // returns, not one interval later.
    PollLocked();
    if (!State().poll_thread_started) {
        State().poll_thread_started = true;
        std::thread(PollForever).detach();
    }
    return ERROR_SUCCESS;
}

uint32_t OpenController(uint32_t device_type, uint32_t port) {
    if (device_type != EDITION_DEVICES.gamepad_type || port >= input::PORT_COUNT) {
        return 0;
    }
    const uint32_t handle = memory::AllocateSystem(HANDLE_BLOCK_BYTES, HANDLE_BLOCK_BYTES);
    if (handle == 0) {
        return 0;
    }
    const std::lock_guard lock(State().lock);
    State().handles[handle] = Entry{port, 0, {}};
    return handle;
}

uint32_t CloseController(uint32_t handle) {
    {
        // The entry goes before the block is freed; the other way round, OpenController on another
        // thread could be given the same address and have its new entry erased.
        const std::lock_guard lock(State().lock);
        State().handles.erase(handle);
    }
    memory::FreeSystem(handle);
    return ERROR_SUCCESS;
}

uint32_t GetState(uint32_t handle, uint32_t record) {
    uint32_t port = 0;
    if (!PortOf(handle, port)) {
        return ERROR_INVALID_HANDLE;
    }
    const input::PadState state = input::ReadPad(port);
    if (!state.connected) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    const std::lock_guard lock(State().lock);
    const auto found = State().handles.find(handle);
    if (found == State().handles.end()) {
        // Closed by another thread meanwhile: its block is gone, so is its entry.
        return ERROR_INVALID_HANDLE;
    }
    Entry& entry = found->second;
    // An unchanged state keeps its packet number. The first read is compared with a default
    // PadState, and a disconnected pad has returned above, leaving packet and last as they were.
    if (!(state == entry.last)) {
        ++entry.packet;
    }
    entry.last = state;
    WriteState(record, entry.packet, state);
    return ERROR_SUCCESS;
}

uint32_t GetCapabilities(uint32_t handle, uint32_t record) {
    uint32_t port = 0;
    if (!PortOf(handle, port)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!input::ReadPad(port).connected) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // Every control present with its full range.
    uint8_t bytes[CAPABILITIES_RECORD_BYTES];
    // The fill comes first because the five leading bytes are then set one by one; bytes 5 to 24
    // stay 0xFF.
    std::memset(bytes, 0xFF, sizeof bytes);
    bytes[0] = 1;
    bytes[1] = 0;
    bytes[2] = 0;
    bytes[3] = 0xFF;
    bytes[4] = 0x00;
    guest::WriteBytes(record, bytes, sizeof bytes);
    return ERROR_SUCCESS;
}

uint32_t SetVibration(uint32_t handle, uint32_t feedback) {
    uint32_t port = 0;
    if (!PortOf(handle, port)) {
        return ERROR_INVALID_HANDLE;
    }
    input::SetRumble(port, guest::ReadOr<uint16_t>(feedback + FEEDBACK_LEFT),
                     guest::ReadOr<uint16_t>(feedback + FEEDBACK_RIGHT));
    // The result is stored before the event is signalled, so a waiter that wakes finds it in
    // place. The call still returns ERROR_IO_PENDING although its work is done.
    guest::Write32(feedback, ERROR_SUCCESS);
    if (const uint32_t event = guest::ReadOr<uint32_t>(feedback + FEEDBACK_EVENT)) {
        // Only an event: signalling another kind of object would corrupt it.
        const auto object = kernel::ReferenceHandle(event);
        if (object && object->kind == kernel::ObjectKind::Event) {
            kernel::SetEvent(object);
        }
    }
    return ERROR_IO_PENDING;
}

} // namespace xapi
