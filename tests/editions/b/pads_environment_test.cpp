/*
 * Follows one scripted button press from the process environment through pads::FilterPad, moving
 * the manual clock by hand to show that the script's time starts at the first fight setup and not
 * at launch.
 */
#include <gtest/gtest.h>

#include "editions/b/game_state.h"
#include "editions/b/pads.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/training/autopilot_steps.h"
#include "runtime/training/pads/pads.h"
#include "tests/editions/b/edition_b_fixture.h"

namespace {

using edition_b::LogLines;

// TQKO_INPUT=1:A with TQKO_AUTOPILOT=arcade: the script waits for the first fight setup.
TEST(EditionBPadsTimed, TheScriptStartsAtTheFirstFightSetup) {
    if (!host::clock::ManualClockInstalled()) {
        host::clock::InstallManualClock();
    }
    ASSERT_TRUE(autopilot::IsBusy()); // the start-up set out for the main menu
    pads::UseFilterData(edition_b::PadFilterData());
    LogLines log;
    input::PadState pad;
    pads::FilterPad(0, &pad);
    EXPECT_EQ(log.starting("pads: 1 scripted"),
              std::vector<std::string>{
                  "1 pads: 1 scripted presses (timed from the first fight setup), 0 forced pads"});
    // Five seconds would be well past a press timed from launch, so a still button shows that the
    // script is waiting.
    host::clock::Advance(5'000'000'000);
    pad = {};
    pads::FilterPad(0, &pad);
    EXPECT_EQ(pad.analog[0], 0);
    // The filter notices the new count on its next read, and the script's time starts at that
    // read.
    game::Counters().fight_setups.fetch_add(1);
    pad = {};
    pads::FilterPad(0, &pad);
    EXPECT_EQ(pad.analog[0], 0); // one second from now
    EXPECT_EQ(log.starting("pads: the script starts"),
              std::vector<std::string>{"1 pads: the script starts now (first fight setup)"});
    // The press is due at one second; the extra 50 ms puts this read inside it. The pad passed in
    // is unconnected, so the script also has to report it as connected.
    host::clock::Advance(1'050'000'000);
    pad = {};
    pads::FilterPad(0, &pad);
    EXPECT_EQ(pad.analog[0], 255);
    EXPECT_EQ(pad.connected, 1);
}

} // namespace
