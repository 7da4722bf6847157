#include "runtime/training/edition_info.h"
#include "editions/a/events.h"
#include "runtime/netplay/link/link.h"
#include "runtime/shell/diag.h"
#include "runtime/training/aio/loader.h"

namespace edition {

void Init() {
    Start({
        .title = "Tessik Quorl: Brevane",
        .tag = "TQB",
        .wide_screen = 1,
        .on_startup = launcher_link::ReadEnvironment,
    });
    events::ReadAction();
    aio::Init();
}

} // namespace edition

namespace diag {

// Edition A's diagnostics start-up, right after its record is filled.
void Init() {
    StartDiagnostics();
}

} // namespace diag

namespace {
const bool INITIALISED = (edition::Init(), diag::Init(), true);
}
