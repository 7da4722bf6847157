/*
 * Checks two things that change what the game reads from its controllers. The first fixture sends
 * pad states through pads::FilterPad under a manual clock and looks at the stick, netplay and
 * hand-picking rules. The second calls the record dummy's functions on a hand-built fighter record
 * and reads the guest's input words back. The filter keeps state between reads, and the netplay
 * state and menu counters are global, so the order of reads within a test matters and the fixture
 * resets what it can.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "editions/b/autopilot.h"
#include "editions/b/game_state.h"
#include "editions/b/pads.h"
#include "editions/b/record_dummy.h"
#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/netplay/netplay.h"
#include "runtime/netplay/session.h"
#include "runtime/training/pads/pads.h"
#include "tests/editions/b/edition_b_fixture.h"
#include "tests/editions/b/menu_simulator.h"

namespace {

using edition_b::LogLines;

class EditionBPadFilterTest : public edition_b::EditionBTest {
protected:
    void SetUp() override {
        // The clock belongs to the process and outlives a test, so it is installed only once.
        if (!host::clock::ManualClockInstalled()) {
            host::clock::InstallManualClock();
        }
        EditionBTest::SetUp();
        Commit(0x00243000, 0x4000);
        Commit(0x00274000, 0x1000);
        autopilot::ResetForTests({});
        netplay::g_state.store(netplay::STATE_OFF);
        pads::UseFilterData(edition_b::PadFilterData());
        // One read is made before the clock moves, so the filter has seen a time from which its
        // delay can run.
        input::PadState first;
        pads::FilterPad(0, &first);
        host::clock::Advance(2'000'000'000); // past the start-up delay
    }
    void TearDown() override {
        // The state is global: a session left on here would carry over into whatever test runs
        // next.
        netplay::g_state.store(netplay::STATE_OFF);
        EditionBTest::TearDown();
    }
    // Takes the pad by value because FilterPad edits in place; the caller's copy can be passed
    // again.
    static input::PadState filtered(uint32_t port, input::PadState pad) {
        pads::FilterPad(port, &pad);
        return pad;
    }
};

// The threshold is inclusive and each axis is judged alone: 0x2FFF on both presses nothing,
// although the diagonal is longer than 0x3000. Positive y is up (0x01). The last case holds
// -0x8000, which has no positive counterpart in 16 bits, so it also covers taking the magnitude of
// the lowest value.
TEST_F(EditionBPadFilterTest, TheLeftStickPressesTheDpadFromItsThreshold) {
    struct Case {
        int16_t x, y;
        uint16_t buttons;
    };
    const Case cases[] = {
        {0x2FFF, 0x2FFF, 0},
        {0x3000, 0, 0x08},
        {0, 0x3000, 0x01},
        {-0x2FFF, -0x2FFF, 0},
        {-0x3000, 0, 0x04},
        {0, -0x3000, 0x02},
        {0x7FFF, -0x8000, 0x08 | 0x02},
    };
    for (const Case& c : cases) {
        input::PadState pad;
        pad.connected = 1;
        pad.thumbLX = c.x;
        pad.thumbLY = c.y;
        const input::PadState out = filtered(0, pad);
        EXPECT_EQ(out.buttons, c.buttons) << c.x << " " << c.y;
        EXPECT_EQ(out.thumbLX, c.x); // the stick itself stays
    }
}

// The first read of a port in a session fixes whether it counts as connected, and later reads in
// that session follow it.
TEST_F(EditionBPadFilterTest, APortDisconnectedAtTheMeetingStaysSoUntilTheSessionEnds) {
    input::PadState plugged;
    plugged.connected = 1;
    plugged.buttons = 0x10;
    const input::PadState unplugged;
    for (uint32_t port = 0; port < 4; ++port) {
        filtered(port, unplugged); // outside a session: no port is held
    }
    netplay::g_state.store(netplay::STATE_MEETING);
    // First reads in the session: ports 0 and 1 are kept whatever they read, 2 and 3 as they are.
    EXPECT_EQ(filtered(1, unplugged).connected, 1);
    EXPECT_EQ(filtered(2, unplugged).connected, 0);
    EXPECT_EQ(filtered(3, plugged).connected, 1);
    // Going from meeting to rollback stays within one session, so the choices made above must
    // survive it. Port 2 is plugged in now but still reads as disconnected, with its buttons
    // cleared.
    netplay::g_state.store(netplay::STATE_ROLLBACK);
    const input::PadState two = filtered(2, plugged);
    EXPECT_EQ(two.connected, 0);
    EXPECT_EQ(two.buttons, 0);
    const input::PadState one = filtered(1, unplugged);
    EXPECT_EQ(one.connected, 1);
    EXPECT_EQ(filtered(3, plugged).buttons, 0x10);
    // The end of the session frees both kinds of port: 2 shows the pad that is plugged in, and 1
    // is no longer reported as connected without one.
    netplay::g_state.store(netplay::STATE_ENDED);
    EXPECT_EQ(filtered(2, plugged).connected, 1);
    EXPECT_EQ(filtered(1, unplugged).connected, 0);
    // Lockstep counts as a session too. Port 2's first read in it finds a pad, so this time the
    // port is connected.
    netplay::g_state.store(netplay::STATE_LOCKSTEP); // a new session looks again
    EXPECT_EQ(filtered(2, plugged).connected, 1);
}

// While player 2 picks by hand, the pad on port 0 is handed to port 1, and port 0 itself reads as
// empty.
TEST_F(EditionBPadFilterTest, HandPickingRoutesPortZeroWithoutBackAndLs) {
    edition_b::PutController(0, 1, 1);
    edition_b::PutController(1, 1, 1);
    // The counters are global and may hold visits from earlier tests, which the autopilot could
    // take for its own progress.
    game::Counters().main_menu_visits.store(0);
    game::Counters().menu_confirms.store(0);
    edition_b::MenuSimulator game(guest, autopilot::Step);
    autopilot::Go();
    // The order is fixed: the autopilot has to reach its hold before a request is started, and the
    // hand-picking port is known only after more of the menu has run.
    ASSERT_TRUE(game.runUntil([] { return autopilot::AtHold(); }, 5));
    autopilot::Request request;
    request.mode = 1;
    request.side = 1;
    request.hand_pick[1] = true;
    ASSERT_TRUE(autopilot::Start(request));
    ASSERT_TRUE(game.runUntil([] { return autopilot::HandPickPort() == 1; }, 20));
    input::PadState local;
    local.connected = 1;
    // Back (0x20) and LS (0x40) must be lost on the way, while 0x80 and 0x10 arrive.
    local.buttons = 0x20 | 0x40 | 0x80 | 0x10;
    for (uint8_t& value : local.analog) {
        value = 200;
    }
    local.thumbRX = 1234;
    const input::PadState zero = filtered(0, local);
    EXPECT_EQ(zero.buttons & ~0x10, 0); // port 0 gives its pad away (the autopilot may press)
    EXPECT_EQ(zero.thumbRX, 0);
    // Port 1's own pad is empty, so everything found here came from the read of port 0 just
    // before. Reversing the two reads would leave nothing to hand over.
    const input::PadState one = filtered(1, input::PadState{});
    EXPECT_EQ(one.connected, 1);
    EXPECT_EQ(one.buttons, 0x80 | 0x10);
    EXPECT_EQ(one.analog[0], 200);
    EXPECT_EQ(one.analog[1], 0); // B
    EXPECT_EQ(one.analog[7], 0); // RT
    EXPECT_EQ(one.analog[6], 200);
    EXPECT_EQ(one.thumbRX, 1234);
    // A port that takes no part gets no buttons, even with the full pad passed in.
    EXPECT_EQ(filtered(2, local).buttons, 0);
}

class EditionBRecordDummyTest : public edition_b::EditionBTest {
protected:
    static constexpr uint32_t RECORD = 0x00700000;
    static constexpr uint32_t P1_LAYOUT = 0x0042C640, P2_LAYOUT = 0x0042C560;
    static constexpr uint32_t INPUT = 0x002CE770, STICKS = 0x002CE7A0;
    void SetUp() override {
        EditionBTest::SetUp();
        Commit(RECORD, 0x2000);
        edition_b::ResetDummyForTests();
        dummy = edition_b::RecordDummy();
        // The layouts are 51 words each and share no value, so a single word tells whose layout is
        // in place: word 50 is 0x132 for player 1 and 0x232 for player 2.
        for (uint32_t i = 0; i < 51; ++i) {
            Put<uint32_t>(P1_LAYOUT + 4 * i, 0x100 + i);
            Put<uint32_t>(P2_LAYOUT + 4 * i, 0x200 + i);
        }
        Put<uint32_t>(game::FIGHTER_RECORDS[1], RECORD);
        // Neither word has the value that driving sets (3 and 0), so both the takeover and the
        // restore are visible.
        Put<uint32_t>(edition_b::P2_PLAYER_STATE, 7);
        Put<uint32_t>(edition_b::NO_CONTROLS_WORD, 1);
    }
    record::RecordDummy dummy;
};

// Player 1 keeps the bits in 0x0900 and the dummy gets the rest: 0x0F35 splits into 0x0900 and
// 0x0635. The buttons passed to the call (0x1) are not used in this mode. The dummy's previous
// word is 0, so all of 0x0635 counts as newly pressed.
TEST_F(EditionBRecordDummyTest, PlayerOneKeepsOnlyItsOwnBitsAndTheReleaseRestoresEverything) {
    uint8_t layout_before[204];
    std::memcpy(layout_before, At(P2_LAYOUT), sizeof layout_before);
    Put<uint32_t>(INPUT + 4, 0x0F35);  // P1's buttons now
    Put<uint32_t>(INPUT + 8, 0x0911);  // and pressed
    Put<uint32_t>(STICKS, 0x11223344); // P1's sticks
    LogLines log;
    record::DummyInput out;
    dummy.drive(record::DRIVE_PLAYER_ONE, {0x1, 0x807F807F}, out);
    EXPECT_EQ(out.buttons, 0x0635u);
    EXPECT_EQ(out.sticks, 0x11223344u);
    EXPECT_EQ(Get<uint32_t>(INPUT + 4), 0x0900u);
    EXPECT_EQ(Get<uint32_t>(INPUT + 8), 0x0900u);
    EXPECT_EQ(Get<uint32_t>(INPUT + 12), 0u); // P2: previous, now, pressed
    EXPECT_EQ(Get<uint32_t>(INPUT + 16), 0x0635u);
    EXPECT_EQ(Get<uint32_t>(INPUT + 20), 0x0635u);
    EXPECT_EQ(Get<uint32_t>(STICKS + 4), 0x11223344u);
    EXPECT_EQ(Get<uint32_t>(P2_LAYOUT + 4 * 50), 0x100u + 50); // P1's layout
    EXPECT_EQ(Get<uint32_t>(edition_b::P2_PLAYER_STATE), 3u);
    EXPECT_EQ(Get<uint32_t>(edition_b::NO_CONTROLS_WORD), 0u);
    // The last 0x0635 moves to the previous word. The new 0x0631 has no bit outside it, so nothing
    // is newly pressed. The takeover is logged only once, with the values found before the first
    // drive.
    dummy.drive(record::DRIVE_INPUT, {0x0631, 0x807F807F}, out);
    EXPECT_EQ(Get<uint32_t>(INPUT + 12), 0x0635u);
    EXPECT_EQ(Get<uint32_t>(INPUT + 20), 0u); // nothing newly pressed
    EXPECT_EQ(log.starting("record: the dummy reads"),
              std::vector<std::string>{"4 record: the dummy reads player 2's controls (its "
                                       "state was 7, no controls 1)"});
    // Release writes back the saved layout and both saved words, and also clears the buttons the
    // dummy was holding, so none stays pressed.
    dummy.drive(record::DRIVE_RELEASE, {}, out);
    EXPECT_EQ(std::memcmp(At(P2_LAYOUT), layout_before, sizeof layout_before), 0);
    EXPECT_EQ(Get<uint32_t>(edition_b::P2_PLAYER_STATE), 7u);
    EXPECT_EQ(Get<uint32_t>(edition_b::NO_CONTROLS_WORD), 1u);
    EXPECT_EQ(Get<uint32_t>(INPUT + 16), 0u);
    EXPECT_EQ(Get<uint32_t>(STICKS + 4), 0x807F807Fu);
}

// With no record for player 2, the input is passed through to `out` but guest memory stays as it
// was, and the style is -1.
TEST_F(EditionBRecordDummyTest, WithoutAFighterRecordNothingIsTaken) {
    Put<uint32_t>(game::FIGHTER_RECORDS[1], 0);
    record::DummyInput out;
    dummy.drive(record::DRIVE_INPUT, {0x5, 0x1}, out);
    EXPECT_EQ(out.buttons, 0x5u);
    EXPECT_EQ(Get<uint32_t>(P2_LAYOUT), 0x200u);
    EXPECT_EQ(Get<uint32_t>(INPUT + 16), 0u);
    EXPECT_EQ(dummy.style(), -1);
}

// The bodies' positions are taken relative to the reference object, and the sign of their cross
// product gives the side. The first body is found through a pointer at +0x28 and a serial at
// +0x2C, which must equal the serial in the object.
TEST_F(EditionBRecordDummyTest, FacingFromTheBodiesAndTheReferenceObject) {
    const uint32_t o1 = RECORD + 0x1000, o2 = RECORD + 0x1100, r = RECORD + 0x1200;
    Put<uint32_t>(edition_b::REFERENCE_OBJECT_WORD, r);
    Put<uint32_t>(RECORD + 0x28, o1);
    Put<uint32_t>(RECORD + 0x14, o2);
    Put<uint32_t>(RECORD + 0x2C, 77);
    Put<uint32_t>(o1 + 4, 77);
    auto place = [&](uint32_t object, float x, float z) {
        Put<float>(object + 0x84, x);
        Put<float>(object + 0x8C, z);
    };
    place(r, 0, 0);
    place(o1, 0, 1);
    place(o2, 1, 1); // cross = 1 * 1 - 1 * 0 > 0
    EXPECT_TRUE(dummy.facesLeft());
    place(o2, -1, 1);
    EXPECT_FALSE(dummy.facesLeft());
    // The dummy remembers its last side, so this step depends on the one before it: -1 * 1 - 1 * 0
    // = -1 gave false, and a product of 0 repeats that.
    place(o2, 0, 1); // cross 0: the last answer
    EXPECT_FALSE(dummy.facesLeft());
    EXPECT_FALSE(dummy.facesAway()); // no distance
    place(o2, 0, 3);                 // straight ahead along z: atan2 0
    Put<float>(o1 + 0xA8, 0.0f);
    EXPECT_FALSE(dummy.facesAway());
    // The direction to the other body is 0, so a heading of 3 radians points almost the opposite
    // way. The same must hold for -3, which means the size of the difference counts and not its
    // sign.
    Put<float>(o1 + 0xA8, 3.0f);
    EXPECT_TRUE(dummy.facesAway());
    Put<float>(o1 + 0xA8, -3.0f);
    EXPECT_TRUE(dummy.facesAway());
    // The heading is still -3, which gave true a moment ago; only the serial mismatch (78 against
    // 77) turns the answer to false.
    Put<uint32_t>(o1 + 4, 78); // a stale first body
    EXPECT_FALSE(dummy.facesAway());
    Put<uint32_t>(RECORD + 0x8A0, 2);
    EXPECT_EQ(dummy.style(), 2);
}

} // namespace
