/*
 * Empty bodies for two netplay calls; they change no state.
 */
#include "runtime/netplay/stand_ins.h"

namespace netplay {

void DumpMemory() {}

void OnFocusChange() {}

} // namespace netplay
