#include "runtime/training/edition_info.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/monitor/monitor.h"
#include "runtime/shell/diag.h"
#include "runtime/training/sparring/guest_block.h"

namespace edition {

void Init() {
    InitEditionInfo("Tessik Quorl: Kestrin Ovar", "TQKO", 0);
    editionInfo().onStartup = launcher_link::ReadEnvironment;
    monitor::Start();
    sparring::InitGuestBlock();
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
