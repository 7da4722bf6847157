#include "runtime/training/edition_info.h"

namespace edition {

void Init() {
    InitEditionInfo("Tessik Quorl: Kestrin Ovar", "TQKO", 0);
}

namespace {
const bool INITIALISED = (Init(), true);
}

} // namespace edition
