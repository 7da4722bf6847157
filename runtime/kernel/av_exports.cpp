// The video encoder's exports. The runtime's own window shows the game's frames, so a display
// mode changes nothing here; it is kept for the encoder's queries.

#include <atomic>
#include <cstring>

#include "runtime/kernel/av_pack.h"
#include "runtime/kernel/export_support.h"
#include "runtime/kernel/nonvolatile_settings.h"

namespace kernel {
namespace {

constexpr uint32_t AV_QUERY_AV_CAPABILITIES = 6;
constexpr uint32_t AV_OPTION_QUERY_MODE = 13;
constexpr uint32_t AV_QUERY_ENCODER_TYPE = 16;
constexpr uint32_t AV_ENCODER_FIRST = 0; // the encoder at the address the bus answers on
// The video flags the capabilities carry (wide screen, HD modes, letterbox, refresh rates).
constexpr uint32_t AV_FLAGS_MASK = 0x00FF0000;

std::atomic<uint32_t> display_mode{0};

// (register base, step, mode, format, pitch, frame buffer).
void avSetDisplayMode(X86Context& c, uint8_t*) {
    display_mode.store(guest::Arg(c, 2));
}

uint32_t videoFlags() {
    const std::optional<NonVolatileSetting> flags = QueryNonVolatileSetting(SETTING_VIDEO_FLAGS);
    uint32_t value = 0;
    if (flags && flags->value.size() == 4) {
        std::memcpy(&value, flags->value.data(), 4);
    }
    return value;
}

// (register base, option, parameter, result out): options that set something are taken; the
// ones that ask answer in the result word when it is there.
void avSendTVEncoderOption(X86Context& c, uint8_t*) {
    const uint32_t option = guest::Arg(c, 1);
    const uint32_t result_pointer = guest::Arg(c, 3);
    uint32_t result = 0;
    switch (option) {
    case AV_QUERY_AV_CAPABILITIES:
        result = AV_PACK_STANDARD | AV_STANDARD_NTSC_M | (videoFlags() & AV_FLAGS_MASK);
        break;
    case AV_OPTION_QUERY_MODE:
        result = display_mode.load();
        break;
    case AV_QUERY_ENCODER_TYPE:
        result = AV_ENCODER_FIRST;
        break;
    default:
        break;
    }
    WriteOptional32(result_pointer, result);
}

} // namespace

void RegisterAvExports() {
    RegisterFunction("AvSetDisplayMode", avSetDisplayMode, CC::Stdcall, 6);
    RegisterFunction("AvSendTVEncoderOption", avSendTVEncoderOption, CC::Stdcall, 4);
}

} // namespace kernel
