#include "runtime/training/edition_info.h"
#include "editions/c/events.h"
#include "editions/c/loader.h"
#include "runtime/netplay/link/link.h"
#include "runtime/shell/diag.h"
#include "runtime/training/aio/loader.h"
#include "runtime/training/frame_hooks.h"

namespace edition {

void Init() {
    Start({
        .title = "Tessik Quorl: Ulmora",
        .tag = "TQN",
        .wide_screen = 1,
        .on_startup = launcher_link::ReadEnvironment,
    });
    events::Init();
    aio::Init();
    hooks::AddFrameStart(aio::LogManager);
}

} // namespace edition

namespace diag {

// Edition C's diagnostics start-up, right after its record is filled.
void Init() {
    StartDiagnostics();
}

} // namespace diag

namespace {
const bool INITIALISED = (edition::Init(), diag::Init(), true);
}
