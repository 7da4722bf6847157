/*
 * Assembles the edition while the program's static objects are initialised: a namespace-scope
 * constant calls edition::Init and then diag::Init. Start comes first, because the later steps use
 * the record it fills and the callbacks it registers. After it, Init registers frame-start
 * callbacks, hands the shared training blocks this edition's guest addresses and functions, and
 * sets the record's pad, window, font and overlay callbacks.
 */
#include "runtime/training/edition_info.h"

#include "editions/c/autopilot.h"
#include "editions/c/events.h"
#include "editions/c/framedata_table.h"
#include "editions/c/game_state.h"
#include "editions/c/loader.h"
#include "editions/c/match_setup.h"
#include "editions/c/plates.h"
#include "editions/c/record_dummy.h"
#include "editions/c/window_message.h"
#include "runtime/netplay/link/link.h"
#include "runtime/netplay/services.h"
#include "runtime/shell/diag.h"
#include "runtime/training/aio/loader.h"
#include "runtime/training/events/test_arena.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/framedata/framedata.h"
#include "runtime/training/jukebox/jukebox.h"
#include "runtime/training/pads/pads.h"

namespace edition {

void Init() {
    Start({
        .title = "Tessik Quorl: Ulmora",
        .tag = "TQN",
        .wide_screen = 1,
        .on_startup = launcher_link::ReadEnvironment,
        .services = &netplay::SERVICES,
    });
    // Needs the record from Start. It stores the menu action override through game::Counters(), a
    // function-local static built on first use, so the initialisation order of the source files
    // does not matter there.
    events::Init();
    aio::Init();
    hooks::AddFrameStart(aio::LogManager);
    editionInfo().onPadRead = pads::FilterPad;
    pads::UseFilterData({
        .active_state_word = game::ACTIVE_STATE_WORD,
        .lt_select_state = game::CHARACTER_SELECT_STATE,
        .input_records = game::INPUT_RECORDS,
        .input_record_bytes = game::INPUT_RECORD_BYTES,
        .record_flags = game::INPUT_FLAGS,
        .record_now = game::INPUT_NOW,
        .record_pressed = game::INPUT_PRESSED,
        .log_words = {0x004CE334, 0x004CE338, 0x004CE33C},
        .keeps_analog_b = autopilot::CursorReady,
        .cleared_analogs = 1u << 2, // X
    });
    // After the sparring block's frame-start callback, which Start registered.
    game::InitFrameHooks();
    // A negative value means no test arena was asked for, and then no callback is added; 0 counts
    // as a choice.
    if (events::TestArena() >= 0) {
        hooks::AddFrameStart(arena::ApplyTestArena);
    }
    framedata::Install(framedata::EditionCOps());
    autopilot::Init();
    dummy::Install(edition_c::RecordDummyData());
    editionInfo().onWindowMessage = OnWindowMessage;
    editionInfo().onFonts = LoadFonts;
    editionInfo().onOverlay = DrawOverlay;
    overlay::Install(edition_c::PlacePlates);
    ranks::Install(edition_c::TimerAnchor);
    jukebox::Start(edition_c::CurrentArena);
}

} // namespace edition

namespace diag {

// Edition C's diagnostics start-up, right after its record is filled.
void Init() {
    StartDiagnostics();
}

} // namespace diag

namespace {
// The comma operator runs the calls from left to right and yields true; the constant exists only
// to trigger them.
const bool INITIALISED = (edition::Init(), diag::Init(), true);
}
