// The exports over the console's non-volatile settings.

#include <vector>

#include "runtime/kernel/export_support.h"
#include "runtime/kernel/nonvolatile_settings.h"

namespace kernel {
namespace {

constexpr uint32_t STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr uint32_t STATUS_BUFFER_TOO_SMALL = 0xC0000023;
constexpr uint32_t STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;

// (index, type out, value out, value bytes, result bytes out, optional): a buffer too small for
// the value gets nothing and the size it needs.
void exQueryNonVolatileSetting(X86Context& c, uint8_t*) {
    const uint32_t type_pointer = guest::Arg(c, 1);
    const uint32_t value_pointer = guest::Arg(c, 2);
    const uint32_t value_bytes = guest::Arg(c, 3);
    const uint32_t result_pointer = guest::Arg(c, 4);
    const std::optional<NonVolatileSetting> setting = QueryNonVolatileSetting(guest::Arg(c, 0));
    if (!setting) {
        c.eax = STATUS_OBJECT_NAME_NOT_FOUND;
        return;
    }
    const auto size = static_cast<uint32_t>(setting->value.size());
    if ((result_pointer != 0 && guest::WritableBytes(result_pointer, 4) == nullptr) ||
        !guest::Write32(type_pointer, setting->type)) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    WriteOptional32(result_pointer, size);
    if (value_bytes < size) {
        c.eax = STATUS_BUFFER_TOO_SMALL;
        return;
    }
    c.eax = guest::WriteBytes(value_pointer, setting->value.data(), size) ? STATUS_SUCCESS
                                                                          : STATUS_ACCESS_VIOLATION;
}

// (index, type, value, value bytes): the type is the setting's own and is not checked.
void exSaveNonVolatileSetting(X86Context& c, uint8_t*) {
    const uint32_t index = guest::Arg(c, 0);
    const uint32_t value_pointer = guest::Arg(c, 2);
    const uint32_t value_bytes = guest::Arg(c, 3);
    const std::optional<NonVolatileSetting> setting = QueryNonVolatileSetting(index);
    if (!setting) {
        c.eax = STATUS_OBJECT_NAME_NOT_FOUND;
        return;
    }
    if (value_bytes > setting->value.size()) {
        c.eax = STATUS_INVALID_PARAMETER;
        return;
    }
    std::vector<uint8_t> value(value_bytes);
    if (!guest::ReadBytes(value_pointer, value.data(), value.size())) {
        c.eax = STATUS_ACCESS_VIOLATION;
        return;
    }
    bool saved = false;
    SaveNonVolatileSetting(index, value, saved);
    c.eax = saved ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

} // namespace

void RegisterNonVolatileExports() {
    RegisterFunction("ExQueryNonVolatileSetting", exQueryNonVolatileSetting, CC::Stdcall, 5);
    RegisterFunction("ExSaveNonVolatileSetting", exSaveNonVolatileSetting, CC::Stdcall, 4);
}

} // namespace kernel
