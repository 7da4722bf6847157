#include "runtime/netplay/stand_ins.h"

namespace d3d {

void BeginFrame(bool) {}

void WaitUntilIdle() {}

} // namespace d3d
