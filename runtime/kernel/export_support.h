#pragma once

// Argument and result helpers shared by the object, wait, thread and timer exports.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "runtime/kernel/exports.h"
#include "runtime/kernel/guest_abi.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/object.h"

namespace kernel {

using CC = CallingConvention;

// A guest time-out pointer: null waits for ever; a pointer that is not readable is reported.
struct GuestTimeout {
    bool readable = true;
    bool present = false;
    int64_t value = 0;
    const int64_t* pointer() const { return present ? &value : nullptr; }
};

inline GuestTimeout ReadTimeout(uint32_t address) {
    GuestTimeout timeout;
    if (address == 0) {
        return timeout;
    }
    if (!guest::Read(address, timeout.value)) {
        timeout.readable = false;
        return timeout;
    }
    timeout.present = true;
    return timeout;
}

// Writes an optional out word; a null pointer is skipped.
inline void WriteOptional32(uint32_t address, uint32_t value) {
    if (address != 0) {
        guest::Write32(address, value);
    }
}

// The name in an object-attributes record ({root, name string, attributes}, the name a counted
// ANSI string {length, maximum, buffer}); empty when there is none.
std::string ObjectAttributesName(uint32_t attributes);

// Looks up or records a named object. With a name that exists, the existing object comes back and
// `existed` is set (when the kinds differ, null comes back).
std::shared_ptr<Object> FindOrAddNamed(const std::string& name, std::shared_ptr<Object> made,
                                       bool& existed);

// Makes a handle for `object` and writes it; the NT status of the whole.
uint32_t ReturnNewHandle(uint32_t handle_pointer, std::shared_ptr<Object> object,
                         bool existed = false);

} // namespace kernel
