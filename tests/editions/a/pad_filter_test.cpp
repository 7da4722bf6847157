/*
 * Feeds pad states and script text to the pad filter and checks what the game would read.
 * FilterPad rewrites a PadState in place, and its answer depends on state outside the call: the
 * manual clock, the game's active state word, the autopilot's shared data, presses set by PressFor
 * and pads seen in earlier reads. The fixture therefore makes a first read and moves the clock on
 * before a test body runs, and later steps in a test often rely on earlier reads.
 */
#include <gtest/gtest.h>

#include "editions/a/autopilot.h"
#include "editions/a/game_state.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/pads/pads.h"
#include "tests/editions/a/edition_a_fixture.h"

extern "C" {
void sub_0017AFA0(X86Context&, uint8_t*);
void sub_00130390(X86Context&, uint8_t*);
}

namespace {

using edition_a::LogLines;
using guesttest::Pops;

constexpr uint32_t P2 = 0x00621030;
constexpr uint32_t SELECT_SCREEN = 0x00179A60;

class PadFilterTest : public edition_a::EditionATest {
protected:
    void SetUp() override {
        // The manual clock outlives a test, so a second test in the same process keeps the one
        // already installed.
        if (!host::clock::ManualClockInstalled()) {
            host::clock::InstallManualClock();
        }
        EditionATest::SetUp();
        autopilot::ResetForTests({});
        // The start-up delay is counted from the filter's first read, so this read has to come
        // before the clock is advanced.
        input::PadState first;
        pads::FilterPad(0, &first);
        host::clock::Advance(2'000'000'000); // past the start-up delay
    }
    // Takes the pad by value, so one held pad can be filtered several times without carrying over
    // an earlier change.
    static input::PadState filtered(uint32_t port, input::PadState pad) {
        pads::FilterPad(port, &pad);
        return pad;
    }
};

TEST(PadScript, EntriesPortsDurationsAndDroppedEntries) {
    LogLines log;
    // Of the eight entries five survive: the empty one, the one without a colon and the one naming
    // JUMP are dropped. Only JUMP is logged.
    const auto presses = pads::ParseScript("p2@2.0:A+RIGHT,3:LSUP:0.5,,1:A+JUMP,nocolon,"
                                           "p9@1:B,x:START:y,4:LSLEFT+LSRIGHT",
                                           "TQB_INPUT");
    ASSERT_EQ(presses.size(), 5u);
    EXPECT_EQ(presses[0].port, 1);
    EXPECT_DOUBLE_EQ(presses[0].start, 2.0);
    // Without a duration a press lasts 0.15 s, so 2.0 ends at 2.15; the next entry names 0.5 and
    // ends at 3.5.
    EXPECT_DOUBLE_EQ(presses[0].end, 2.15);
    EXPECT_EQ(presses[0].digital, 0x08);
    EXPECT_EQ(presses[0].analog, 0x01);
    EXPECT_EQ(presses[1].port, 0);
    EXPECT_DOUBLE_EQ(presses[1].end, 3.5);
    EXPECT_EQ(presses[1].left_y, 32767);
    EXPECT_EQ(presses[2].port, 8); // matches no port
    EXPECT_EQ(presses[2].analog, 0x02);
    EXPECT_DOUBLE_EQ(presses[3].start, 0.0); // malformed numbers read as 0
    // A malformed duration also counts as 0 and does not fall back to 0.15, so this press has no
    // length.
    EXPECT_DOUBLE_EQ(presses[3].end, 0.0);
    EXPECT_EQ(presses[4].left_x, 32767); // the later stick word wins
    EXPECT_EQ(log.starting("pads:"),
              std::vector<std::string>{"3 pads: unknown button JUMP in TQB_INPUT"});
}

TEST(PadScript, ButtonNamesAndCombos) {
    uint16_t digital = 0;
    uint8_t analog = 0;
    // The empty name between the two plus signs is skipped. A gives 0x01 and LT 0x40, together
    // 0x41.
    EXPECT_TRUE(pads::ParseCombo("START+A++LT", digital, analog));
    EXPECT_EQ(digital, 0x10);
    EXPECT_EQ(analog, 0x41);
    EXPECT_FALSE(pads::ParseCombo("b+RS", digital, analog)); // names are upper case
    // A failed combo still adds the names it knows, and the outputs are never cleared: 0x10 from
    // before plus 0x80 for RS is 0x90.
    EXPECT_EQ(digital, 0x90);
    EXPECT_FALSE(pads::ButtonByName("LSUP", digital, analog)); // a stick word only in scripts
}

TEST_F(PadFilterTest, LtOnTheSelectScreenNeverReachesTheGameAndChoosesTheOtherColours) {
    input::PadState held;
    held.connected = 1;
    held.analog[6] = 255;
    Put<uint32_t>(game::ACTIVE_STATE_WORD, 0x00123450);
    EXPECT_EQ(filtered(1, held).analog[6], 255);
    EXPECT_FALSE(pads::HoldsLt(1));
    Put<uint32_t>(game::ACTIVE_STATE_WORD, SELECT_SCREEN);
    EXPECT_EQ(filtered(1, held).analog[6], 0);
    EXPECT_TRUE(pads::HoldsLt(1));
    // A light pull of 32 is hidden from the game as well, yet does not count as holding LT.
    held.analog[6] = 32;
    EXPECT_EQ(filtered(0, held).analog[6], 0);
    EXPECT_FALSE(pads::HoldsLt(0));
    EXPECT_FALSE(pads::HoldsLt(9));
    // P2 plays from port 1 and confirms its pick while LT is held there.
    fixture::SetFake(0x0017AFA0, [](X86Context& context, uint8_t*) {
        guest::Write<uint32_t>(guest::Arg(context, 0) + 8, 2);
        guest::Pop(context, 0);
    });
    // A record on port 1 that is still picking (1 at +0x08) with costume flags 1. The fake turns
    // +0x08 into 2 during the forwarded call, and that change with LT held adds flag 2: 1 | 2 = 3.
    Put<uint32_t>(P2 + 0x00, 1);
    Put<uint32_t>(P2 + 0x08, 1);
    Put<uint32_t>(P2 + 0x14, 1);
    LogLines log;
    guest.callHook(sub_0017AFA0, {P2}, Pops::Forwarded(0));
    EXPECT_EQ(Get<uint32_t>(P2 + 0x14), 3u);
    EXPECT_EQ(log.starting("colours:"),
              std::vector<std::string>{"4 colours: P2 picked holding LT: the costume's other "
                                       "colours (costume flags 3)"});
    guest.callHook(sub_0017AFA0, {0}, Pops::Forwarded(0)); // a null record only forwards
    EXPECT_EQ(fixture::Calls(0x0017AFA0), 2u);
}

TEST_F(PadFilterTest, TheHandPickingSideGetsTheLocalPadWithoutBackAndB) {
    autopilot::StartUp start_up;
    start_up.hold = true; // the select screen is left to the players
    autopilot::ResetForTests(start_up);
    {
        autopilot::Data& data = autopilot::Shared();
        // The block gives the lock back before the filter is called below.
        std::lock_guard hold(data.lock);
        data.request.side = 1;
        data.request.hand_pick[1] = true;
        autopilot::Enter(data, autopilot::Phase::Select, false);
    }
    Put<uint32_t>(game::ACTIVE_STATE_WORD, SELECT_SCREEN);
    Put<uint32_t>(P2 + 0x08, 1);
    input::PadState local;
    local.connected = 1;
    local.buttons = 0x01 | 0x10 | 0x20;
    local.analog[0] = 255;
    local.analog[1] = 255;
    local.thumbLX = 1000;
    EXPECT_EQ(filtered(0, local), local); // too early in the phase
    host::clock::Advance(1'600'000'000);
    // Port 0 is read first because port 1 is then handed an empty pad and must answer with what
    // port 0 delivered.
    input::PadState port0 = filtered(0, local);
    EXPECT_EQ(port0.connected, 1);
    EXPECT_EQ(port0.buttons, 0);
    EXPECT_EQ(port0.analog[0], 0);
    EXPECT_EQ(port0.thumbLX, 0);
    const input::PadState port1 = filtered(1, input::PadState{});
    EXPECT_EQ(port1.connected, 1);
    // 0x31 without the 0x20 bit leaves 0x11; analog 1, the B button, is cleared in the same way.
    EXPECT_EQ(port1.buttons, 0x11);
    EXPECT_EQ(port1.analog[0], 255);
    EXPECT_EQ(port1.analog[1], 0);
    EXPECT_EQ(port1.thumbLX, 1000);
    EXPECT_EQ(autopilot::HandPickPort(), 1);
    Put<uint32_t>(P2 + 0x08, 2); // picked: the pads are the players' again
    EXPECT_EQ(filtered(0, local).buttons, 0x31);
    // The autopilot's data is shared by the process, so the hold and the hand pick must not reach
    // the next test.
    autopilot::ResetForTests({});
}

TEST_F(PadFilterTest, AMonitorPressHoldsUntilItsFrame) {
    // Running this hook once moves the game's frame counter on by one.
    auto frame = [&] { guest.callHook(sub_00130390, {}, Pops::Forwarded(0), 0x000E000C); };
    pads::PressFor(2, 0x10, 0x01, 2);
    pads::PressFor(4, 0x10, 0x01, 2); // no such port
    // The end frame is exclusive: with the counter at N, frames N and N + 1 see the press and N +
    // 2 does not.
    EXPECT_EQ(pads::PressOf(2).until_frame, game::FrameCounter() + 2);
    EXPECT_EQ(pads::PressOf(4).until_frame, 0u);
    for (int i = 0; i < 2; ++i) {
        const input::PadState pad = filtered(2, {});
        EXPECT_EQ(pad.connected, 1) << i;
        EXPECT_EQ(pad.buttons, 0x10) << i;
        EXPECT_EQ(pad.analog[0], 255) << i;
        frame();
    }
    EXPECT_EQ(filtered(2, {}), input::PadState{});
}

} // namespace
