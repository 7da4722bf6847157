// The system management bus as a game sees it at start: the system controller (version, tray,
// AV pack, temperatures), the video encoder and the temperature sensor answer; other addresses
// have no device. Writes are kept per device and register, so a read after a write sees it.

#include <array>
#include <map>
#include <mutex>

#include "runtime/kernel/av_pack.h"
#include "runtime/kernel/export_support.h"

namespace kernel {
namespace {

// Bus addresses with the read bit clear.
constexpr uint8_t SMC = 0x20;
constexpr uint8_t VIDEO_ENCODER = 0x8A; // the first of the three encoders a game probes
constexpr uint8_t TEMPERATURE_SENSOR = 0x98;
constexpr uint8_t EEPROM = 0xA8;

constexpr uint8_t SMC_VERSION = 0x01;
constexpr uint8_t SMC_TRAY_STATE = 0x03;
constexpr uint8_t SMC_AV_PACK_QUERY = 0x04;
constexpr uint8_t SMC_CPU_TEMPERATURE = 0x09;
constexpr uint8_t SMC_BOARD_TEMPERATURE = 0x0A;

constexpr uint32_t TRAY_CLOSED_WITH_MEDIA = 0x60;
constexpr uint32_t CPU_CELSIUS = 45;
constexpr uint32_t BOARD_CELSIUS = 35;
// No acknowledge from the address: the console's answer is not known; a failure status.
constexpr uint32_t STATUS_UNSUCCESSFUL = 0xC0000001;

std::mutex bus_lock;
std::map<uint32_t, uint32_t> written; // device << 8 | register -> value
uint32_t version_index = 0;

bool present(uint8_t device) {
    return device == SMC || device == VIDEO_ENCODER || device == TEMPERATURE_SENSOR ||
           device == EEPROM;
}

uint32_t answer(uint8_t device, uint8_t command) {
    const auto kept = written.find(uint32_t{device} << 8 | command);
    if (device == SMC) {
        switch (command) {
        case SMC_VERSION: {
            // Three characters, one a read, then again from the first.
            constexpr std::array<char, 3> VERSION = {'P', '0', '1'};
            return static_cast<uint8_t>(VERSION[version_index++ % VERSION.size()]);
        }
        case SMC_TRAY_STATE:
            return TRAY_CLOSED_WITH_MEDIA;
        case SMC_AV_PACK_QUERY:
            return SMC_AV_PACK;
        case SMC_CPU_TEMPERATURE:
            return CPU_CELSIUS;
        case SMC_BOARD_TEMPERATURE:
            return BOARD_CELSIUS;
        default:
            break;
        }
    }
    if (device == TEMPERATURE_SENSOR && kept == written.end()) {
        return command == 0 ? BOARD_CELSIUS : command == 1 ? CPU_CELSIUS : 0;
    }
    return kept != written.end() ? kept->second : 0;
}

void halReadSMBusValue(X86Context& c, uint8_t*) {
    const uint8_t device = static_cast<uint8_t>(guest::Arg(c, 0) & 0xFE);
    const uint8_t command = static_cast<uint8_t>(guest::Arg(c, 1));
    const bool word = (guest::Arg(c, 2) & 0xFF) != 0;
    const uint32_t value_pointer = guest::Arg(c, 3);
    if (!present(device)) {
        c.eax = STATUS_UNSUCCESSFUL;
        return;
    }
    uint32_t value;
    {
        std::lock_guard guard(bus_lock);
        value = answer(device, command) & (word ? 0xFFFF : 0xFF);
    }
    c.eax = guest::Write32(value_pointer, value) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

void halWriteSMBusValue(X86Context& c, uint8_t*) {
    const uint8_t device = static_cast<uint8_t>(guest::Arg(c, 0) & 0xFE);
    const uint8_t command = static_cast<uint8_t>(guest::Arg(c, 1));
    const bool word = (guest::Arg(c, 2) & 0xFF) != 0;
    if (!present(device)) {
        c.eax = STATUS_UNSUCCESSFUL;
        return;
    }
    std::lock_guard guard(bus_lock);
    written[uint32_t{device} << 8 | command] = guest::Arg(c, 3) & (word ? 0xFFFF : 0xFF);
    if (device == SMC && command == SMC_VERSION) {
        version_index = 0; // a write restarts the version string
    }
    c.eax = STATUS_SUCCESS;
}

// The tray is closed on the game's disc and never changes.
void halReadSMCTrayState(X86Context& c, uint8_t*) {
    const uint32_t state_pointer = guest::Arg(c, 0);
    const uint32_t count_pointer = guest::Arg(c, 1);
    if (!guest::Write32(state_pointer, TRAY_CLOSED_WITH_MEDIA)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    WriteOptional32(count_pointer, 0);
    c.eax = STATUS_SUCCESS;
}

} // namespace

void RegisterHalSmbusExports() {
    RegisterFunction("HalReadSMBusValue", halReadSMBusValue, CC::Stdcall, 4);
    RegisterFunction("HalWriteSMBusValue", halWriteSMBusValue, CC::Stdcall, 4);
    RegisterFunction("HalReadSMCTrayState", halReadSMCTrayState, CC::Stdcall, 2);
}

} // namespace kernel
