#include "runtime/netplay/stand_ins.h"

namespace rollback {

bool Arm(X86Context&, uint32_t) {
    return false;
}

void OpenFrame(uint32_t, X86Context&) {}

void CloseFrame() {}

bool RestoreFrame(uint32_t, X86Context&) {
    return false;
}

uint32_t OldestFrame() {
    return 0;
}

void Disarm() {}

bool IsArmed() {
    return false;
}

} // namespace rollback

namespace d3d {

void BeginFrame(bool) {}

void WaitUntilIdle() {}

} // namespace d3d

namespace netplay {

void DumpMemory() {}

void OnFocusChange() {}

} // namespace netplay
