#include "runtime/training/edition_info.h"
#include "editions/b/autopilot.h"
#include "editions/b/events.h"
#include "editions/b/framedata.h"
#include "editions/b/game_state.h"
#include "editions/b/host_hooks.h"
#include "editions/b/match_setup.h"
#include "editions/b/pads.h"
#include "editions/b/plates.h"
#include "editions/b/record_dummy.h"
#include "editions/b/rules.h"
#include "editions/b/window_message.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/services.h"
#include "runtime/shell/diag.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/jukebox/jukebox.h"
#include "runtime/training/pads/pads.h"

namespace {

// The vertical-blank block (callback, event, counters): the interrupt thread writes it between
// frames, where a restore would put back a stale event state, as in the other editions.
constexpr uint32_t VBLANK_BLOCK = 0x001E3630;
constexpr uint32_t VBLANK_BLOCK_BYTES = 76;

} // namespace

namespace edition {

void Init() {
    rollback::Exclude(VBLANK_BLOCK, VBLANK_BLOCK_BYTES);
    Start({
        .title = "Tessik Quorl: Kestrin Ovar",
        .tag = "TQKO",
        .wide_screen = 0,
        .on_startup = launcher_link::ReadEnvironment,
        .services = &netplay::SERVICES,
    });
    events::Init();
    rules::Init();
    stages::Init();
    framedata::Install(edition_b::FrameDataOps());
    editionInfo().onPadRead = pads::FilterPad;
    pads::UseFilterData(edition_b::PadFilterData());
    editionInfo().onWindowMessage = OnWindowMessage;
    editionInfo().onFonts = LoadFonts;
    editionInfo().onOverlay = DrawOverlay;
    game::InitFrameHooks();
    autopilot::Init();
    record::SetDummy(edition_b::RecordDummy());
    overlay::Install(edition_b::PlacePlates);
    ranks::Install(edition_b::TimerAnchor);
    jukebox::Start(arena::CurrentArena);
}

} // namespace edition

namespace diag {

// Edition B's diagnostics start-up, right after its record is filled.
void Init() {
    StartDiagnostics();
    hooks::AddFrameStart(capture::OnFrame);
}

} // namespace diag

namespace {
const bool INITIALISED = (edition::Init(), diag::Init(), true);
}
