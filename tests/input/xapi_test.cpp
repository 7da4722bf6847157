/*
 * Calls the edition's hooks for devices, the utility drive and launches as guest code would, and
 * checks their answers, the guest memory they write and the stack they leave. Call builds the
 * stack frame, and the word helpers reach the same memory through GuestBase; both rely on the
 * block the fixture commits. A device test runs Init and opens handles by port. Once sub_00011E10
 * has been called, a poll thread keeps the tracking words up to date, so those tests wait for a
 * value rather than read it at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/gamepad/gamepad.h"
#include "runtime/devices/input/ports.h"
#include "runtime/devices/xapi/xapi.h"
#include "runtime/files/guest_path.h"
#include "runtime/kernel/handles.h"
#include "runtime/kernel/memory.h"
#include "runtime/kernel/sync_objects.h"
#include "runtime/kernel/thread.h"
#include "runtime/shell/game_code.h"
#include "tests/input/input_test_support.h"

// The test edition's hooks, as its game code calls them.
extern "C" {
void sub_00011E00(X86Context& context, uint8_t* guest_base);
void sub_00011E10(X86Context& context, uint8_t* guest_base);
void sub_00011E20(X86Context& context, uint8_t* guest_base);
void sub_00011E30(X86Context& context, uint8_t* guest_base);
void sub_00011E40(X86Context& context, uint8_t* guest_base);
void sub_00011E50(X86Context& context, uint8_t* guest_base);
void sub_00011E60(X86Context& context, uint8_t* guest_base);
void sub_00011E70(X86Context& context, uint8_t* guest_base);
}

namespace {

using namespace input_test;
namespace pad = host::gamepad;
using Hook = void (*)(X86Context&, uint8_t*);

// The block runs from 0x15000, where the launch library's code range ends, up to 0x35000. The
// stack starts at 0x34F00 and grows down, far above the record, feedback and path areas, so a call
// does not overwrite them.
constexpr uint32_t DATA = 0x00015000;
constexpr uint32_t DATA_BYTES = 0x20000;
constexpr uint32_t STACK_TOP = DATA + DATA_BYTES - 0x100;
constexpr uint32_t RECORD = 0x00018000;
constexpr uint32_t FEEDBACK = 0x00019000;
constexpr uint32_t PATH = 0x0001A000;
constexpr uint32_t RETURN_ADDRESS = 0x00011234;

uint32_t Word(uint32_t address) {
    uint32_t value;
    // A guest address is an offset from GuestBase. The copy works at any alignment.
    std::memcpy(&value, memory::GuestBase() + address, 4);
    return value;
}

void SetWord(uint32_t address, uint32_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 4);
}

void Set16(uint32_t address, uint16_t value) {
    std::memcpy(memory::GuestBase() + address, &value, 2);
}

// A stdcall from guest code: arguments pushed last first, then the return address; the hook must
// pop both.
uint32_t Call(Hook hook, std::vector<uint32_t> arguments) {
    // With two arguments esp drops by 8 for them and 4 for the return address. The hook finds the
    // first argument at esp + 4 and must add 12 before it returns, which the check after the call
    // verifies.
    X86Context context;
    context.esp = STACK_TOP;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        context.esp -= 4;
        SetWord(context.esp, *it);
    }
    context.esp -= 4;
    SetWord(context.esp, RETURN_ADDRESS);
    hook(context, memory::GuestBase());
    EXPECT_EQ(context.esp, STACK_TOP) << "arguments popped";
    return context.eax;
}

uint32_t Open(uint32_t port, uint32_t type = xapi::EDITION_DEVICES.gamepad_type) {
    return Call(sub_00011E20, {type, port, 0, 0});
}

uint32_t ReadState(uint32_t handle) {
    // A new SDL tick, so that the hook sees changes made just before.
    NextTick();
    return Call(sub_00011E40, {handle, RECORD});
}

// Waits for the poll thread to make the tracking words read `connected`.
bool PortsBecome(uint32_t connected) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
        // The first tracking word holds one bit per connected port: 0x5 means ports 0 and 2.
        if (Word(xapi::EDITION_DEVICES.gamepad_type) == connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ConsoleServices : public testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no helper touches
        // memory that is not there.
        ASSERT_TRUE(memory::Reserve());
        ASSERT_TRUE(memory::Commit(DATA, DATA_BYTES, memory::PAGE_READWRITE));
        m_path = m_folder.path() / "controls.toml";
        UseControlsFile(m_path);
    }
    void TearDown() override {
        for (const pad::JoystickId id : m_pads) {
            pad::DetachVirtualGamepad(id);
        }
    }

    // Unlike the fixture of the ports tests, this does not read a port, so the pad is dealt out by
    // the next read or by the poll thread.
    pad::JoystickId Plug(const std::string& name) {
        const pad::JoystickId id = pad::AttachVirtualGamepad(name);
        m_pads.push_back(id);
        NextTick();
        return id;
    }

    TempFolder m_folder;
    std::filesystem::path m_path;
    std::vector<pad::JoystickId> m_pads;
};

TEST_F(ConsoleServices, PacketNumbersGrowOnlyWithChange) {
    input::Init();
    EXPECT_EQ(Call(sub_00011E10, {0, 0}), 0u);
    const uint32_t first = Open(0);
    const uint32_t second = Open(0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    // The handle is the address of a block in system memory, which is why its size can be asked
    // for after closing.
    EXPECT_GE(first, memory::SYSTEM_FIRST);

    EXPECT_EQ(ReadState(first), 0u) << "the keyboard feeds port 0";
    EXPECT_EQ(Word(RECORD), 1u);
    EXPECT_EQ(ReadState(first), 0u);
    EXPECT_EQ(Word(RECORD), 1u) << "unchanged state, same packet";

    const pad::JoystickId id = Plug("Pad");
    // The smallest possible movement must already count as a change.
    pad::SetVirtualAxis(id, pad::AXIS_LEFTX, 1);
    EXPECT_EQ(ReadState(first), 0u);
    EXPECT_EQ(Word(RECORD), 2u);
    int16_t x;
    // The record holds the packet number at 0, the buttons at 4, eight analog bytes from 6 and the
    // left stick's X at 14.
    std::memcpy(&x, memory::GuestBase() + RECORD + 14, 2);
    EXPECT_EQ(x, 1);
    pad::SetVirtualAxis(id, pad::AXIS_LEFTX, 2);
    pad::SetVirtualButton(id, pad::BUTTON_DPAD_DOWN, true);
    pad::SetVirtualButton(id, pad::BUTTON_EAST, true);
    EXPECT_EQ(ReadState(first), 0u);
    // Three changes between two reads raise the number by one, from 2 to 3: it counts changed
    // reads, not single changes.
    EXPECT_EQ(Word(RECORD), 3u);
    uint16_t buttons;
    std::memcpy(&buttons, memory::GuestBase() + RECORD + 4, 2);
    EXPECT_EQ(buttons, 0x2);
    EXPECT_EQ(memory::GuestBase()[RECORD + 7], 255) << "b";

    // The second handle counts on its own; closing the first leaves it working.
    EXPECT_EQ(ReadState(second), 0u);
    // This handle has not been read before, so it starts at 1 although the first one has reached
    // 3.
    EXPECT_EQ(Word(RECORD), 1u);
    EXPECT_EQ(Call(sub_00011E30, {first}), 0u);
    EXPECT_EQ(memory::SystemSize(first), 0u) << "the block is freed";
    EXPECT_EQ(ReadState(first), xapi::ERROR_INVALID_HANDLE);
    EXPECT_EQ(ReadState(second), 0u);
    EXPECT_EQ(Call(sub_00011E30, {first}), 0u) << "closing twice is harmless";
    EXPECT_EQ(Call(sub_00011E30, {0x1234}), 0u);

    // No handle for a port past the last one, nor for the second device type.
    EXPECT_EQ(Open(4), 0u);
    EXPECT_EQ(Open(0, xapi::EDITION_DEVICES.second_type), 0u);
}

TEST_F(ConsoleServices, DeviceWordsFollowPlugAndUnplug) {
    // A name that no pad has keeps port 1 empty, so that the second pad lands on port 2.
    WriteControls(m_path, "[ports]\nplayer2 = \"Nobody\"\n");
    input::Init();
    const uint32_t words = xapi::EDITION_DEVICES.gamepad_type;
    // A filler that is neither 0 nor an expected value shows that the hook writes all three words
    // of both device types.
    for (uint32_t i = 0; i < 3; ++i) {
        SetWord(words + 4 * i, 0xFFFF0000);
        SetWord(xapi::EDITION_DEVICES.second_type + 4 * i, 0xFFFF0000);
    }
    // Opening works on a port without a pad; only using the handle reports that nothing is
    // connected.
    const uint32_t handle = Open(2);
    EXPECT_EQ(ReadState(handle), xapi::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Call(sub_00011E50, {handle, RECORD}), xapi::ERROR_DEVICE_NOT_CONNECTED);

    EXPECT_EQ(Call(sub_00011E10, {0, 0}), 0u);
    EXPECT_EQ(Word(words), 1u) << "the keyboard's port 0";
    EXPECT_EQ(Word(words + 4), 1u) << "shows up as changed after the clearing";
    EXPECT_EQ(Word(words + 8), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Word(xapi::EDITION_DEVICES.second_type + 4 * i), 0u);
    }

    // Port 1 stays player 2's: the second pad lands on port 2.
    Plug("First");
    const pad::JoystickId second = Plug("Second");
    SetWord(words + 4, 0); // the game took the changes
    // First joins the keyboard on port 0, whose bit is set already. Second adds bit 2, so
    // connected reads 0x5 and the change word only 0x4.
    EXPECT_TRUE(PortsBecome(0x5));
    EXPECT_EQ(Word(words + 4), 0x4u);
    EXPECT_EQ(ReadState(handle), 0u);
    // The refused read at the start did not use up a packet number.
    EXPECT_EQ(Word(RECORD), 1u) << "the first read after plugging in";

    SetWord(words + 4, 0);
    EXPECT_TRUE(pad::DetachVirtualGamepad(second));
    std::erase(m_pads, second);
    EXPECT_TRUE(PortsBecome(0x1));
    // The change word marks a removal with the same bit as an arrival; the connected word tells
    // which it was.
    EXPECT_EQ(Word(words + 4), 0x4u);
    EXPECT_EQ(ReadState(handle), xapi::ERROR_DEVICE_NOT_CONNECTED);
}

// With the real clock, the poll thread's port reads alone pick up an edit of the controls file.
TEST_F(ConsoleServices, TheControlsFileIsWatchedThroughThePollThread) {
    // The fixture's clock stands still, so the once-a-second check would never come due without
    // the real one.
    input::SetControlsClock(nullptr);
    WriteControls(m_path, "keyboard = true\n");
    input::Init();
    EXPECT_EQ(Call(sub_00011E10, {0, 0}), 0u);
    EXPECT_EQ(Word(xapi::EDITION_DEVICES.gamepad_type), 1u);
    WriteControls(m_path, "keyboard = false\n");
    // No port is read from this thread. The five-second limit in PortsBecome leaves room for the
    // once-a-second check.
    EXPECT_TRUE(PortsBecome(0));
    WriteControls(m_path, "keyboard = 1\n");
    EXPECT_TRUE(PortsBecome(1));
}

TEST_F(ConsoleServices, CapabilitiesReportEverything) {
    input::Init();
    const uint32_t handle = Open(0);
    // A filler of 0x11 exposes bytes the hook leaves alone and any it writes past the end of the
    // record.
    std::memset(memory::GuestBase() + RECORD, 0x11, 32);
    EXPECT_EQ(Call(sub_00011E50, {handle, RECORD}), 0u);
    const uint8_t* record = memory::GuestBase() + RECORD;
    const std::vector<uint8_t> head(record, record + 5);
    EXPECT_EQ(head, (std::vector<uint8_t>{1, 0, 0, 0xFF, 0}));
    for (uint32_t i = 5; i < xapi::CAPABILITIES_RECORD_BYTES; ++i) {
        EXPECT_EQ(record[i], 0xFF) << i;
    }
    EXPECT_EQ(record[xapi::CAPABILITIES_RECORD_BYTES], 0x11) << "nothing past the record";
    // An address 16 bytes past an open handle is refused: only the exact value counts.
    EXPECT_EQ(Call(sub_00011E50, {handle + 16, RECORD}), xapi::ERROR_INVALID_HANDLE);
}

TEST_F(ConsoleServices, VibrationReachesThePadAndCompletesAtOnce) {
    input::Init();
    const pad::JoystickId id = Plug("Pad");
    // The read deals the pad to port 0; until then the rumble would have no pad to reach.
    input::ReadPad(0);
    const uint32_t handle = Open(0);
    const auto event = kernel::MakeEvent(true, false);
    const uint32_t event_handle = kernel::CreateHandle(event);
    // The feedback record has its status at 0, an event handle at 4 and the two motor speeds as
    // 16-bit values at 66 and 68. The status starts at a nonzero value so that the hook's 0 can be
    // seen.
    SetWord(FEEDBACK, 0x12345678);
    SetWord(FEEDBACK + 4, event_handle);
    Set16(FEEDBACK + 66, 65535);
    Set16(FEEDBACK + 68, 0);
    // The answer is "pending", as for an asynchronous request, yet status and event are already
    // set when the call returns.
    EXPECT_EQ(Call(sub_00011E60, {handle, FEEDBACK}), xapi::ERROR_IO_PENDING);
    EXPECT_EQ(Word(FEEDBACK), 0u);
    EXPECT_EQ(event->signal_state, 1);
    const pad::Rumble rumble = pad::VirtualRumble(id);
    EXPECT_EQ(rumble.low_frequency, 65535);
    EXPECT_EQ(rumble.high_frequency, 0);

    // A port without a pad still completes; a handle naming no event is skipped.
    const uint32_t empty = Open(3);
    SetWord(FEEDBACK, 7);
    SetWord(FEEDBACK + 4, 0x7FFC);
    EXPECT_EQ(Call(sub_00011E60, {empty, FEEDBACK}), xapi::ERROR_IO_PENDING);
    EXPECT_EQ(Word(FEEDBACK), 0u);
    // A handle that was never opened is refused.
    EXPECT_EQ(Call(sub_00011E60, {0xB0001230, FEEDBACK}), xapi::ERROR_INVALID_HANDLE);
}

TEST_F(ConsoleServices, UtilityDriveAndLaunches) {
    files::ResetLinks();
    files::ResolvedPath resolved;
    // The links were just reset, so drive Z has no target until the hook mounts it.
    EXPECT_FALSE(files::ResolveGuestPath("Z:\\cache\\a.bin", resolved));
    EXPECT_EQ(Call(sub_00011E00, {0}), 1u);
    ASSERT_TRUE(files::ResolveGuestPath("Z:\\cache\\a.bin", resolved));
    EXPECT_EQ(resolved.partition, 5u);
    EXPECT_EQ(resolved.parts, (std::vector<std::string>{"cache", "a.bin"}));
    EXPECT_EQ(Call(sub_00011E00, {0}), 1u) << "mounting again replaces the link";

    // The finder decides which paths count as images. Only next.xbe is known, so other.xbe must be
    // refused before the game's own launch routine runs.
    xapi::SetImageFinder([](const std::string& path) { return path == "D:\\next.xbe"; });
    std::string error;
    // The library brings that launch routine, which the hook can call only after it is loaded.
    ASSERT_TRUE(gamecode::Load(std::string(std::getenv("BRUX_TEST_BIN")) + "/TQT-launch.so", error))
        << error;
    std::strcpy(reinterpret_cast<char*>(memory::GuestBase() + PATH), "D:\\other.xbe");
    EXPECT_EQ(Call(sub_00011E70, {PATH, 5}), xapi::ERROR_FILE_NOT_FOUND);
    std::strcpy(reinterpret_cast<char*>(memory::GuestBase() + PATH), "D:\\next.xbe");
    // The routine answers 0x1A0 plus the launch data, so 0x1A0 + 5 = 0x1A5 shows that it ran and
    // received the second argument intact.
    const std::string log = LogOf([] { EXPECT_EQ(Call(sub_00011E70, {PATH, 5}), 0x1A5u); });
    EXPECT_NE(log.find("xapi: the game launches D:\\next.xbe"), std::string::npos);

    // Clearing the finder brings back the default, which refuses the same path that launched a
    // moment ago.
    xapi::SetImageFinder(nullptr);
    EXPECT_EQ(Call(sub_00011E70, {PATH, 5}), xapi::ERROR_FILE_NOT_FOUND)
        << "by default only the edition's own images launch";
}

} // namespace
