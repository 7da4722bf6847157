/*
 * Holds a single file lock for the whole process, made on first use and shared by the functions
 * that take it and report its descriptor.
 */
#include "runtime/shell/instance_lock.h"

#include <string>

#include "host/named_lock/named_lock.h"
#include "runtime/shell/env.h"
#include "runtime/training/edition_info.h"

namespace {

host::named_lock::FileLock& heldLock() {
    // Never destroyed: the lock lasts until the process ends.
    static auto* lock = new host::named_lock::FileLock;
    return *lock;
}

} // namespace

std::filesystem::path instanceLockPath(uint32_t instance) {
    const uint32_t shared = instance < 2 ? 1 : instance;
    return exeFolder() / (std::string(editionInfo().windowClass) + "-instance-" +
                          std::to_string(shared) + ".lock");
}

InstanceLock takeInstanceLock(uint32_t instance, bool relaunched, int& error) {
    error = 0;
    const std::filesystem::path path = instanceLockPath(instance);
    // If the inherited lock cannot be adopted, a relaunched process goes on to compete for the
    // file like a fresh one.
    if (relaunched && heldLock().Adopt(path, HANDOVER_LOCK_DESCRIPTOR)) {
        return InstanceLock::Taken;
    }
    if (heldLock().TryAcquire(path)) {
        return InstanceLock::Taken;
    }
    error = heldLock().Error();
    // A failed attempt without an errno value means that another holder has the lock.
    return error == 0 ? InstanceLock::HeldElsewhere : InstanceLock::Failed;
}

int instanceLockDescriptor() {
    return heldLock().Descriptor();
}
