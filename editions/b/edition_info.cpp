#include "runtime/training/edition_info.h"
#include "runtime/shell/diag.h"

namespace edition {

void Init() {
    InitEditionInfo("Tessik Quorl: Kestrin Ovar", "TQKO", 0);
}

} // namespace edition

namespace diag {

// Edition B's diagnostics start-up, right after its record is filled.
void Init() {
    StartDiagnostics();
}

} // namespace diag

namespace {
const bool INITIALISED = (edition::Init(), diag::Init(), true);
}
