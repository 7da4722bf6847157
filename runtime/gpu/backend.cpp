/*
 * Gives a renderer without asynchronous work its default answers: nothing is pending or busy, and
 * waits return at once.
 */
#include "runtime/gpu/backend.h"

namespace gpu {

bool Backend::HasFinishedCopy(uint32_t) {
    return false;
}
void Backend::PrepareLateCopy(uint32_t) {}
void Backend::ClearReports() {}
void Backend::GetReport(uint32_t) {}
uint32_t Backend::InsertFence() {
    return ++fenceCounter;
}
bool Backend::IsFencePending(uint32_t) {
    return false;
}
void Backend::BlockOnFence(uint32_t) {}
bool Backend::IsResourceBusy(uint32_t) {
    return false;
}
void Backend::BlockOnResource(uint32_t) {}
void Backend::BlockUntilIdle() {
    // Both calls are virtual, so overriding the fence methods also makes this wait real.
    BlockOnFence(InsertFence());
}

} // namespace gpu
