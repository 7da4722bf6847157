/*
 * Carries a named object from guest arguments to a handle: reads the optional name, finds or
 * records the object under it, and turns the outcome into a handle and a status. The name table
 * holds weak references, so a name does not keep its object alive.
 */
#include "runtime/kernel/export_support.h"

#include <map>
#include <mutex>

#include "runtime/kernel/guest_string.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/object_status.h"

namespace kernel {
namespace {

constexpr uint32_t MAX_NAME_BYTES = 255;

struct NamedObjects {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<Object>> entries;
};

NamedObjects& Named() {
    static auto* named = new NamedObjects; // never destroyed: detached threads use it to the end
    return *named;
}

} // namespace

std::string ObjectAttributesName(uint32_t attributes) {
    uint32_t name_string = 0;
    if (attributes == 0 || !guest::Read32(attributes + 4, name_string)) {
        return {};
    }
    return ReadCountedString(name_string, MAX_NAME_BYTES);
}

std::shared_ptr<Object> FindOrAddNamed(const std::string& name, std::shared_ptr<Object> made,
                                       bool& existed) {
    existed = false;
    if (name.empty()) {
        return made;
    }
    auto& named = Named();
    std::lock_guard guard(named.lock);
    auto& slot = named.entries[name];
    // Fails for a new name and also for one whose object is gone; either way the slot then takes
    // the new object.
    if (auto existing = slot.lock()) {
        existed = true;
        return existing->kind == made->kind ? existing : nullptr;
    }
    made->name = name;
    slot = made;
    return made;
}

uint32_t ReturnNewHandle(uint32_t handle_pointer, std::shared_ptr<Object> object, bool existed) {
    // Null is how FindOrAddNamed reports a name taken by another kind.
    if (!object) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Tested before the handle is made, so a bad pointer leaves no handle behind.
    if (!memory::IsCommitted(handle_pointer, 4)) {
        return STATUS_ACCESS_VIOLATION;
    }
    const uint32_t handle = CreateHandle(std::move(object));
    if (handle == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    guest::Write32(handle_pointer, handle);
    return existed ? STATUS_OBJECT_NAME_EXISTS : STATUS_SUCCESS;
}

} // namespace kernel
