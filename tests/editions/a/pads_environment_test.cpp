// One pad filter per process, set up from the variables this program was started with: the
// script TQB_INPUT (also while the autopilot runs), BRUX_VERSUS, TQB_PADS, or the launcher link
// on with no start (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/clock/clock.h"
#include "runtime/devices/input/pad_state.h"
#include "runtime/netplay/link/link.h"
#include "runtime/training/pads/pads.h"
#include "tests/editions/a/edition_a_fixture.h"

namespace {

using edition_a::LogLines;

constexpr uint64_t MS = 1'000'000;

input::PadState read(uint32_t port) {
    input::PadState pad;
    pad.connected = 0;
    pads::FilterPad(port, &pad);
    return pad;
}

// Seconds since the first read, on the test clock.
void at(uint64_t& now_ms, uint64_t ms) {
    host::clock::Advance((ms - now_ms) * MS);
    now_ms = ms;
}

// PAD_VARIANT names this program's set of variables.
TEST(PadFilterEnvironment, PAD_VARIANT) {
    host::clock::InstallManualClock();
    LogLines log;
    input::PadState held;
    held.connected = 1;
    held.buttons = 0x10;
    pads::FilterPad(0, &held);
    EXPECT_EQ(held, input::PadState{}); // the start-up delay, even for a connected pad
    uint64_t now = 0;
    at(now, 1400);
    for (uint32_t port = 0; port < 4; ++port) {
        EXPECT_EQ(read(port).connected, 0) << port;
    }
    at(now, 1600);
    const char* pads_count = std::getenv("TQB_PADS");
    const bool linked = std::getenv("BRUX_NET") != nullptr;
    EXPECT_EQ(launcher_link::IsActive(), linked);
    const int forced = pads_count                             ? std::atoi(pads_count)
                       : std::getenv("BRUX_VERSUS") || linked ? 2
                                                              : 0;
    // A running autopilot presses on port 0 itself.
    const uint32_t first_port = std::getenv("TQB_AUTOPILOT") ? 1 : 0;
    for (uint32_t port = first_port; port < 4; ++port) {
        EXPECT_EQ(read(port).connected, static_cast<int>(port) < forced ? 1 : 0) << port;
    }
    if (linked) {
        // The link is in charge until a started match begins: the pads are blanked but stay
        // connected.
        input::PadState pad;
        pad.connected = 1;
        pad.buttons = 0x10;
        pad.analog[0] = 255;
        pad.thumbLX = 500;
        for (const uint32_t port : {1u, 2u}) {
            input::PadState blanked = pad;
            pads::FilterPad(port, &blanked);
            input::PadState expected;
            expected.connected = 1;
            EXPECT_EQ(blanked, expected) << port;
        }
    }
    if (std::getenv("TQB_AUTOPILOT")) {
        // "2:A" while the autopilot is on its way to the menu: the script waits for it.
        EXPECT_EQ(log.starting("pads: 1 scripted"),
                  std::vector<std::string>{"1 pads: 1 scripted presses (timed from when the "
                                           "autopilot is done), 0 forced pads"});
        at(now, 2050);
        EXPECT_EQ(read(0).analog[0], 0);
        EXPECT_TRUE(log.starting("pads: the script starts").empty());
        return;
    }
    if (!std::getenv("TQB_INPUT")) {
        return;
    }
    // "p2@2.0:A+RIGHT,3:LSUP:0.5,1.7:A+JUMP"
    EXPECT_EQ(log.starting("pads: unknown"),
              std::vector<std::string>{"3 pads: unknown button JUMP in TQB_INPUT"});
    at(now, 1750);
    EXPECT_EQ(read(0).analog[0], 0); // the dropped entry presses nothing
    at(now, 2000);
    input::PadState port1 = read(1);
    EXPECT_EQ(port1.connected, 1);
    EXPECT_EQ(port1.buttons, 0x08);
    EXPECT_EQ(port1.analog[0], 255);
    EXPECT_EQ(read(0).buttons, 0);
    at(now, 2140);
    EXPECT_EQ(read(1).buttons, 0x08);
    at(now, 2160);
    EXPECT_EQ(read(1).buttons, 0);
    at(now, 3000);
    EXPECT_EQ(read(0).thumbLY, 32767);
    EXPECT_EQ(read(1).thumbLY, 0);
    at(now, 3499);
    EXPECT_EQ(read(0).thumbLY, 32767);
    at(now, 3500);
    EXPECT_EQ(read(0).thumbLY, 0);
}

} // namespace
