/*
 * Checks what the pad filter lets through on the hand-picking side's port at character select: the
 * first analog passes, B passes only while the cursor is ready, and X is zeroed either way. The
 * fixture first drives the autopilot from its hold point into its choosing phase, with time moved
 * by hand on the manual clock.
 */
#include <gtest/gtest.h>

#include "editions/c/autopilot.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/training/pads/pads.h"
#include "tests/editions/c/select_fixture.h"

namespace {

using namespace edition_c;

constexpr uint32_t ANALOG_B = 1;
constexpr uint32_t ANALOG_X = 2;

TEST_F(EditionCAutopilotTest, TheHandPickingSideKeepsAnalogBOnlyWhileTheCursorIsReady) {
    input::PadState first{};
    pads::FilterPad(0, &first); // the filter's start, then its delay
    host::clock::Advance(2'000'000'000);
    autopilot::Request request;
    request.mode = 6;
    request.side = 0;
    request.hand_pick[0] = true;
    startAtHold(request);
    PutSelectState(0, 1);
    PutSelectState(1, 1);
    ShowCharacterSelect();
    StepPort(0);
    host::clock::Advance(1'600'000'000);
    ASSERT_EQ(autopilot::HandPickPort(), 0);
    for (const uint32_t ready : {0u, 1u}) {
        SCOPED_TRACE(ready);
        guesttest::Put<uint32_t>(SCREEN + ac::SCREEN_READY, ready);
        EXPECT_EQ(autopilot::CursorReady(), ready == 1);
        // Built anew on each pass because FilterPad edits the pad in place: with ready 0 the 200
        // on B becomes 0.
        input::PadState pad{};
        pad.connected = 1;
        pad.analog[0] = 255;
        pad.analog[ANALOG_B] = 200;
        pad.analog[ANALOG_X] = 150;
        pads::FilterPad(0, &pad);
        EXPECT_EQ(pad.analog[0], 255);
        EXPECT_EQ(pad.analog[ANALOG_B], ready == 1 ? 200 : 0);
        EXPECT_EQ(pad.analog[ANALOG_X], 0);
    }
}

} // namespace
