#include "runtime/training/edition_info.h"
#include "editions/a/events.h"
#include "editions/a/framedata.h"
#include "runtime/netplay/link/link.h"
#include "runtime/shell/diag.h"
#include "runtime/training/aio/loader.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/framedata/framedata.h"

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
    // After the sparring block's frame-start callback, which Start registered.
    hooks::AddFrameStart(edition_a::RefillSparringHealth);
    framedata::Install(edition_a::FrameDataOps());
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
