/*
 * Sets up edition A during static initialisation: it fills the edition record, then registers the
 * callbacks and data tables that the common training code works from. INITIALISED at the end of
 * the file drives this, and its comma expression runs edition::Init before diag::Init, so
 * diagnostics start with the record already filled. Within edition::Init, Start comes first, and
 * the calls after it add to what it registered.
 */
#include "runtime/training/edition_info.h"
#include "editions/a/autopilot.h"
#include "editions/a/dummy.h"
#include "editions/a/events.h"
#include "editions/a/framedata.h"
#include "editions/a/plates.h"
#include "editions/a/window_message.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/services.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/watchpoints.h"
#include "runtime/training/aio/loader.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/pads/pads.h"
#include "runtime/training/recordings/dummy.h"

namespace edition {

void Init() {
    Start({
        .title = "Tessik Quorl: Brevane",
        .tag = "TQB",
        .wide_screen = 1,
        .on_startup = launcher_link::ReadEnvironment,
        .services = &netplay::SERVICES,
    });
    editionInfo().onPadRead = pads::FilterPad;
    pads::UseFilterData({
        .active_state_word = 0x0046CCB8,
        .lt_select_state = 0x00179A60,
        .input_records = 0x0062109C,
        .input_record_bytes = 28,
        .record_flags = 0,
        .record_now = 16,
        .record_pressed = 20,
        .log_words = {0x00377834, 0x00377838, 0x0037783C},
    });
    editionInfo().onWindowMessage = OnWindowMessage;
    editionInfo().onFonts = LoadFonts;
    editionInfo().onOverlay = DrawOverlay;
    // Stores the override in game::Counters(), a function-local static built on first use, so this
    // works whichever file's initialisers run first.
    events::ReadAction();
    aio::Init();
    // After the sparring block's frame-start callback, which Start registered.
    hooks::AddFrameStart(edition_a::RefillSparringHealth);
    framedata::Install(edition_a::FrameDataOps());
    autopilot::Init();
    dummy::Install(edition_a::RecordDummyData());
    overlay::Install(edition_a::PlacePlates);
    ranks::InstallTimerAnchor();
}

} // namespace edition

namespace diag {

// Edition A's diagnostics start-up, right after its record is filled: the common part and the
// write watchpoints.
void Init() {
    StartDiagnostics();
    ReadWatchpoints();
}

} // namespace diag

namespace {
// The constant exists for its initialiser's side effects.
const bool INITIALISED = (edition::Init(), diag::Init(), true);
}
