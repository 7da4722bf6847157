/*
 * Drives the port code with virtual gamepads and simulated keys, and checks which port a pad lands
 * on and what the port's record holds. The fixture aims the reader at a controls file in a private
 * folder; a test then starts the input code, plugs pads and reads ports. Pads are dealt out during
 * a read, so plugging alone gives no port. Keys, foreground and edition callbacks are global: the
 * tests release their keys, and TearDown resets the other two.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <vector>

#include "host/gamepad/gamepad.h"
#include "host/keyboard/keyboard.h"
#include "host/window/window.h"
#include "runtime/devices/input/ports.h"
#include "runtime/training/edition_info.h"
#include "tests/input/input_test_support.h"
#include "tests/needs_environment.h"

namespace {

using namespace input_test;
namespace pad = host::gamepad;

class Ports : public testing::Test {
protected:
    void SetUp() override {
        m_path = m_folder.path() / "controls.toml";
        // The file itself does not exist yet, so a test that calls Start without text runs on the
        // defaults.
        UseControlsFile(m_path);
    }
    void TearDown() override {
        // Only pads still plugged are listed here, as Unplug takes its pad off the list.
        for (const pad::JoystickId id : m_pads) {
            pad::DetachVirtualGamepad(id);
        }
        host::keyboard::SimulateForeground(-1);
        // The callbacks belong to a single test and would otherwise run during the reads of the
        // next.
        editionInfo().onPadRead = nullptr;
        editionInfo().onRumble = nullptr;
    }

    void Start(const std::string& controls = "") {
        if (!controls.empty()) {
            // Written before Init, so the first load already finds it.
            WriteControls(m_path, controls);
        }
        input::Init();
    }

    // A new controls file, taken at the next read a second later.
    void Rewrite(const std::string& controls) {
        // The hand-driven clock stands still by itself, so the once-a-second check comes due only
        // through the added second. The read at the end makes the reload and any new deal happen
        // before the caller looks.
        WriteControls(m_path, controls);
        AdvanceSeconds(1);
        NextTick();
        input::ReadPad(0);
    }

    pad::JoystickId Plug(const std::string& name) {
        const pad::JoystickId id = pad::AttachVirtualGamepad(name);
        EXPECT_NE(id, 0u) << pad::GetError();
        m_pads.push_back(id);
        // The next read deals it out.
        NextTick();
        input::ReadPad(0);
        return id;
    }

    void Unplug(pad::JoystickId id) {
        EXPECT_TRUE(pad::DetachVirtualGamepad(id));
        // Off the list first, so TearDown does not detach the pad twice. The port is given up at
        // the next read, not here.
        std::erase(m_pads, id);
        NextTick();
    }

    input::PadState Read(uint32_t port) {
        // Without a new SDL tick the read could return the state from before the last change.
        NextTick();
        return input::ReadPad(port);
    }

    // The port whose a control follows the pad's south button, -1 for none.
    int PortOf(pad::JoystickId id) {
        // Presses south on this pad alone and looks for the port whose a reads full. This works
        // only while south is mapped to a and nothing else presses a, such as K with the window in
        // front.
        pad::SetVirtualButton(id, pad::BUTTON_SOUTH, true);
        NextTick();
        int found = -1;
        for (uint32_t port = 0; port < input::PORT_COUNT; ++port) {
            if (input::ReadPad(port).analog[0] == 255) {
                found = static_cast<int>(port);
            }
        }
        // The release is read once too, so that the press does not linger into the next check.
        pad::SetVirtualButton(id, pad::BUTTON_SOUTH, false);
        NextTick();
        input::ReadPad(0);
        return found;
    }

    std::vector<int> Connected() {
        std::vector<int> ports;
        NextTick();
        for (uint32_t port = 0; port < input::PORT_COUNT; ++port) {
            if (input::ReadPad(port).connected) {
                ports.push_back(static_cast<int>(port));
            }
        }
        return ports;
    }

    TempFolder m_folder;
    std::filesystem::path m_path;
    std::vector<pad::JoystickId> m_pads;
};

TEST_F(Ports, KeyboardOnlyFeedsPortZero) {
    Start();
    // 0 stands for another window in front: port 0 stays connected, but K must not get through.
    host::keyboard::SimulateForeground(0);
    host::keyboard::SimulateKey('K', true);
    const input::PadState zero = Read(0);
    EXPECT_EQ(zero.connected, 1) << "connected even while another window is in front";
    EXPECT_EQ(zero.analog[0], 0);
    EXPECT_EQ(Connected(), std::vector<int>{0});
    // Port 4 lies past the last port and gives an all-zero record.
    EXPECT_EQ(Read(4), input::PadState{});

    host::keyboard::SimulateForeground(1);
    // 0x26 is a default key of up, which sets bit 0 of the buttons, while K fills the analog value
    // of a.
    host::keyboard::SimulateKey(0x26, true);
    const input::PadState pressed = Read(0);
    EXPECT_EQ(pressed.analog[0], 255);
    EXPECT_EQ(pressed.buttons, 0x1);
    EXPECT_EQ(Read(1).connected, 0);
    host::keyboard::SimulateKey('K', false);
    host::keyboard::SimulateKey(0x26, false);
}

TEST_F(Ports, KeyboardSwitchedOffInTheFile) {
    Start("keyboard = false\n");
    host::keyboard::SimulateForeground(1);
    host::keyboard::SimulateKey('K', true);
    // K is down and the window is in front, so only the file's switch keeps port 0 empty.
    EXPECT_EQ(Read(0), input::PadState{});
    host::keyboard::SimulateKey('K', false);
}

class KeyboardVariable : public Ports, public testing::WithParamInterface<const char*> {};

TEST_P(KeyboardVariable, IsReadOnceAtTheFirstRead) {
    const char* value = GetParam();
    // Unset or a number other than zero allows the keyboard: 2 and 07 do, while 0, no and the
    // empty text do not.
    const bool allowed = !value || std::string(value) == "2" || std::string(value) == "07";
    if (value) {
        setenv("XBE_KEYBOARD", value, 1);
    } else {
        unsetenv("XBE_KEYBOARD");
    }
    Start();
    EXPECT_EQ(Read(0).connected, allowed ? 1 : 0);
    // Set to the opposite meaning, so a second look at the variable would flip the next result.
    setenv("XBE_KEYBOARD", allowed ? "0" : "1", 1);
    EXPECT_EQ(Read(0).connected, allowed ? 1 : 0) << "a later change has no effect";
}

INSTANTIATE_TEST_SUITE_P(Values, KeyboardVariable,
                         testing::Values(nullptr, "0", "2", "07", "no", ""));

TEST_F(Ports, NamedPadsAndPlayer2sPort) {
    // Player 2's pad is found by name in any letter case, so "pad x" goes to port 1 even though it
    // is plugged in first and port 0 is free.
    Start("[ports]\nplayer2 = \"Pad X\"\n");
    const pad::JoystickId first = Plug("pad x");
    const pad::JoystickId other = Plug("Other");
    EXPECT_EQ(PortOf(first), 1);
    EXPECT_EQ(PortOf(other), 0);
    Unplug(first);
    Unplug(other);

    // The other order: Other takes port 0 first, pad x then port 1.
    const pad::JoystickId other2 = Plug("Other");
    EXPECT_EQ(PortOf(other2), 0);
    // Only Other-named pads: port 1 stays free for player 2.
    const pad::JoystickId other3 = Plug("Other");
    // The next free port would be 1, but that is kept for player 2's name, so the pad moves on to
    // 2.
    EXPECT_EQ(PortOf(other3), 2);
    EXPECT_EQ(Connected(), (std::vector<int>{0, 2}));
    const pad::JoystickId second = Plug("PAD X");
    EXPECT_EQ(PortOf(second), 1);
    // A second pad of player 2's name gets no port, though port 3 is free.
    const pad::JoystickId twin = Plug("Pad X");
    EXPECT_EQ(PortOf(twin), -1);
    EXPECT_EQ(Connected(), (std::vector<int>{0, 1, 2}));
}

TEST_F(Ports, AChangeOfPlayer2ReDealsThePorts) {
    Start();
    const pad::JoystickId a = Plug("Alpha");
    const pad::JoystickId b = Plug("Beta");
    const pad::JoystickId c = Plug("Gamma");
    // Dealt in order of arrival: Alpha 0, Beta 1, Gamma 2.
    EXPECT_EQ(PortOf(b), 1);
    // Player 2's pad first, then the rest in their former port order.
    Rewrite("[ports]\nplayer2 = \"gamma\"\n");
    EXPECT_EQ(PortOf(c), 1);
    EXPECT_EQ(PortOf(a), 0);
    EXPECT_EQ(PortOf(b), 2);
    // Nobody of the new name: port 1 stays free for them.
    Rewrite("[ports]\nplayer2 = \"delta\"\n");
    // The former order was Alpha 0, Gamma 1, Beta 2. With port 1 held back, the same order now
    // fills 0, 2 and 3.
    EXPECT_EQ(PortOf(a), 0);
    EXPECT_EQ(PortOf(c), 2);
    EXPECT_EQ(PortOf(b), 3);
    const pad::JoystickId d = Plug("DELTA");
    EXPECT_EQ(PortOf(d), 1);
    const pad::JoystickId e = Plug("Epsilon");
    EXPECT_EQ(PortOf(e), -1) << "ports 0, 2 and 3 are taken";
    Rewrite("[ports]\nplayer2 = \"\"\n");
    // An empty name holds no port back. The former order Alpha, Delta, Gamma, Beta fills 0 to 3,
    // so nobody moves.
    EXPECT_EQ(PortOf(a), 0);
    EXPECT_EQ(PortOf(d), 1);
    EXPECT_EQ(PortOf(c), 2);
    EXPECT_EQ(PortOf(b), 3);
}

TEST_F(Ports, HotPlugAndUnplug) {
    Start();
    const pad::JoystickId a = Plug("A");
    const pad::JoystickId b = Plug("B");
    const pad::JoystickId c = Plug("C");
    EXPECT_EQ(Connected(), (std::vector<int>{0, 1, 2}));
    Unplug(c);
    // The remaining pads keep their ports; a removal does not shift them down.
    EXPECT_EQ(PortOf(a), 0);
    EXPECT_EQ(PortOf(b), 1);
    EXPECT_EQ(Connected(), (std::vector<int>{0, 1})) << "port 0 has the keyboard too";
    Unplug(a);
    const pad::JoystickId d = Plug("D");
    // The newcomer takes the lowest free port, which is the one Alpha's counterpart A left, and B
    // stays where it was.
    EXPECT_EQ(PortOf(d), 0);
    EXPECT_EQ(PortOf(b), 1);
}

TEST_F(Ports, TriggersSticksAndSharedControls) {
    // The left trigger now drives a digital control and east joins south on a.
    Start("[buttons]\nleft_trigger = \"up\"\neast = \"a\"\n");
    const pad::JoystickId id = Plug("Pad");
    // The analog value is the axis divided by 128, with negatives held at 0: 3968 gives 31, 3967
    // gives 30, 32767 gives 255. A digital control counts as pressed above 30, so 3968 and 3967
    // sit on either side of the limit.
    const struct {
        int16_t axis;
        uint8_t right_analog;
        bool up;
    } cases[] = {
        {32767, 255, true}, {3968, 31, true}, {3967, 30, false}, {0, 0, false}, {-32768, 0, false}};
    for (const auto& c : cases) {
        pad::SetVirtualAxis(id, pad::AXIS_LEFT_TRIGGER, c.axis);
        pad::SetVirtualAxis(id, pad::AXIS_RIGHT_TRIGGER, c.axis);
        const input::PadState state = Read(0);
        EXPECT_EQ(state.analog[7], c.right_analog) << c.axis;
        EXPECT_EQ((state.buttons & 1) != 0, c.up) << c.axis;
        EXPECT_EQ(state.analog[6], 0) << "left trigger now drives up only";
    }

    // X passes through unchanged, while Y is turned over bit by bit: 1234 becomes -1235 and 0
    // becomes -1. Plain negation of -32768 would not fit in 16 bits; this way it becomes 32767.
    const struct {
        int16_t host;
        int16_t x;
        int16_t y;
    } sticks[] = {{-32768, -32768, 32767}, {32767, 32767, -32768}, {0, 0, -1}, {1234, 1234, -1235}};
    for (const auto& s : sticks) {
        for (const int axis :
             {pad::AXIS_LEFTX, pad::AXIS_LEFTY, pad::AXIS_RIGHTX, pad::AXIS_RIGHTY}) {
            pad::SetVirtualAxis(id, axis, s.host);
        }
        const input::PadState state = Read(0);
        EXPECT_EQ(state.thumbLX, s.x);
        EXPECT_EQ(state.thumbRX, s.x);
        EXPECT_EQ(state.thumbLY, s.y);
        EXPECT_EQ(state.thumbRY, s.y);
    }

    // Two rows on a: either presses it.
    pad::SetVirtualButton(id, pad::BUTTON_EAST, true);
    EXPECT_EQ(Read(0).analog[0], 255);
    EXPECT_EQ(Read(0).analog[1], 0) << "b lost its button";
    pad::SetVirtualButton(id, pad::BUTTON_EAST, false);
    EXPECT_EQ(Read(0).analog[0], 0);
}

TEST_F(Ports, StrongestOfSeveralRowsAndTheKeyboardAddsOnPortZero) {
    Start("[buttons]\nright_trigger = \"a\"\nleft_trigger = \"a\"\n");
    host::keyboard::SimulateForeground(1);
    const pad::JoystickId id = Plug("Pad");
    pad::SetVirtualAxis(id, pad::AXIS_LEFT_TRIGGER, 3968);
    pad::SetVirtualAxis(id, pad::AXIS_RIGHT_TRIGGER, 12800);
    // The two triggers give 3968 / 128 = 31 and 12800 / 128 = 100. The larger one counts; they are
    // not added up to 131.
    EXPECT_EQ(Read(0).analog[0], 100);
    host::keyboard::SimulateKey('K', true);
    host::keyboard::SimulateKey('L', true);
    // The keyboard's 255 beats the pad's 100 on a, and L fills b, which no pad button is pressing.
    const input::PadState both = Read(0);
    EXPECT_EQ(both.analog[0], 255);
    EXPECT_EQ(both.analog[1], 255);
    host::keyboard::SimulateKey('K', false);
    host::keyboard::SimulateKey('L', false);
}

TEST_F(Ports, RumbleReachesThePadAfterTheEditionsCallback) {
    Start();
    const pad::JoystickId id = Plug("Pad");
    input::SetRumble(0, 65535, 0);
    pad::Rumble rumble = pad::VirtualRumble(id);
    EXPECT_EQ(rumble.low_frequency, 65535);
    EXPECT_EQ(rumble.high_frequency, 0);

    // Static, so the lambda can use it without a capture.
    static std::vector<uint32_t> seen;
    editionInfo().onRumble = [](uint32_t port, uint16_t* low, uint16_t* high) {
        seen.push_back(port);
        *low = static_cast<uint16_t>(*low / 2);
        *high = 77;
    };
    // The callback changes the values in place before they go out: low 1000 is halved to 500 and
    // high 2000 becomes 77.
    input::SetRumble(0, 1000, 2000);
    rumble = pad::VirtualRumble(id);
    EXPECT_EQ(rumble.low_frequency, 500);
    EXPECT_EQ(rumble.high_frequency, 77);
    const uint32_t calls = rumble.calls;
    input::SetRumble(4, 1, 1);
    input::SetRumble(2, 1, 1);
    EXPECT_EQ(pad::VirtualRumble(id).calls, calls) << "no pad on ports 2 and 4";
    // The callback runs even for ports without a pad and for port 4, which does not exist. The
    // first SetRumble came before it was set and is not listed.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 4, 2}));
}

TEST_F(Ports, MenuButtonsIgnoreTheMapping) {
    Start("[buttons]\nsouth = \"\"\nnorth = \"b\"\n");
    const pad::JoystickId one = Plug("One");
    const pad::JoystickId two = Plug("Two");
    EXPECT_EQ(input::MenuButtons(), 0u);
    pad::SetVirtualButton(one, pad::BUTTON_SOUTH, true);
    pad::SetVirtualButton(two, pad::BUTTON_NORTH, true);
    NextTick();
    // Presses from both pads merge into one word: south and north give 0x9000, and west and east
    // add 0x6000 below. The file's remapping of south and north has no influence.
    EXPECT_EQ(input::MenuButtons(), 0x9000u);
    EXPECT_EQ(Read(0).analog[0], 0) << "south drives nothing in the game";
    pad::SetVirtualButton(two, pad::BUTTON_WEST, true);
    pad::SetVirtualButton(two, pad::BUTTON_EAST, true);
    NextTick();
    EXPECT_EQ(input::MenuButtons(), 0xF000u);
}

TEST_F(Ports, ThePadCallbackSeesEveryRead) {
    Start();
    static std::vector<std::pair<uint32_t, uint8_t>> seen;
    editionInfo().onPadRead = [](uint32_t port, input::PadState* state) {
        seen.emplace_back(port, state->connected);
        state->buttons = static_cast<uint16_t>(state->buttons | 0x20);
    };
    EXPECT_EQ(Read(0).buttons, 0x20);
    // Port 7 does not exist, yet the callback still gets its empty record, and the bit it sets
    // reaches the caller.
    EXPECT_EQ(Read(7).buttons, 0x20);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint8_t>>{{0, 1}, {7, 0}}));
}

// The runtime's SDL window and its event queue in the same process: polling the gamepads takes
// nothing from the queue, and no controller event lands in it.
TEST_F(Ports, WithTheMainWindowOpen) {
    const char* display = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(display && *display, "display (Xvfb, DISPLAY is unset)");
    host::window::Init(false);
    ASSERT_FALSE(host::window::IsHeadless());
    void* window =
        host::window::Create("input test", 320, 240, host::window::DisplayMode::Windowed);
    ASSERT_NE(window, nullptr);
    host::window::Show(window);
    // One pad is there before the runtime starts its gamepads.
    ASSERT_TRUE(pad::InitSubSystem());
    const pad::JoystickId early = Plug("Early");
    Start();
    // With no buffer and SDL_PEEKEVENT this only counts the queued joystick and controller events
    // and removes none.
    EXPECT_EQ(
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE),
        0);
    EXPECT_EQ(PortOf(early), 0);
    const pad::JoystickId id = Plug("Pad");
    // Posted before the next gamepad poll, so a poll that emptied the queue would lose it and fail
    // the check below.
    host::window::Post({host::window::WM_APP + 5, 1, 2});
    pad::SetVirtualButton(id, pad::BUTTON_NORTH, true);
    EXPECT_EQ(Read(1).analog[3], 255);
    SDL_PumpEvents();
    EXPECT_EQ(
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE),
        0);
    host::window::Message message{};
    bool posted = false;
    // Reads until nothing more comes, since other window messages may stand before or after the
    // posted one.
    while (host::window::NextMessage(message, 50)) {
        posted = posted || message.message == host::window::WM_APP + 5;
    }
    EXPECT_TRUE(posted) << "the window's own messages still arrive";
    Unplug(id);
    EXPECT_EQ(Read(1).connected, 0);
    EXPECT_EQ(
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE),
        0);
    host::window::Destroy(window);
}

} // namespace
