/*
 * Tests two things that touch the game's memory during play: the screen width a match agrees on,
 * and the game's volume levels. The width tests put fakes behind wrapped game functions, call the
 * wrappers and compare what the fakes read from the width word with what stands there afterwards.
 * The volume tests arm the rollback's page capture, run numbered frames and check whether the
 * options page was among the pages written. The match state, the agreed width and the volume
 * percent are global, so the fixtures put them back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>
#include <vector>

#include "editions/a/game_state.h"
#include "editions/a/netplay_adapter.h"
#include "runtime/netplay/link/volume.h"
#include "runtime/netplay/rollback/rollback.h"
#include "runtime/netplay/session.h"
#include "runtime/training/frame_hooks.h"
#include "runtime/training/screenwidth/screenwidth.h"
#include "runtime/training/volume/game_volumes.h"
#include "tests/editions/a/edition_a_fixture.h"

extern "C" {
void sub_00181D30(X86Context&, uint8_t*);
void sub_0011B580(X86Context&, uint8_t*);
void sub_00105270(X86Context&, uint8_t*);
}

namespace {

using edition_a::EditionATest;
using edition_a::LogLines;
using guesttest::Pops;

constexpr uint32_t WIDTH = edition_a::SCREEN_WIDTH_WORD;

// What the wrapped functions saw of the width word; the throwing one leaves by an exception.
std::vector<uint32_t> g_seen;
void seeWidth(X86Context& context, uint8_t*) {
    g_seen.push_back(guesttest::Get<uint32_t>(WIDTH));
    // Pops the return address, as the game function's own ret would.
    context.esp += 4;
}
void seeWidthAndThrow(X86Context& context, uint8_t* base) {
    // The width is recorded and the return address popped before the throw, so g_seen gets its
    // entry although the call ends in an exception.
    seeWidth(context, base);
    throw std::runtime_error("left the game's function");
}
// A wrapped function that calls another wrapped one.
void callNested(X86Context& context, uint8_t* base) {
    seeWidth(context, base);
    // seeWidth has already popped this function's return address, so a new one is pushed for the
    // inner call, whose fake pops it again.
    context.esp -= 4;
    guesttest::Put<uint32_t>(context.esp, 0x00105999);
    sub_0011B580(context, base);
    g_seen.push_back(guesttest::Get<uint32_t>(WIDTH));
}

class ScreenWidth : public EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        g_seen.clear();
        fixture::SetFake(0x00181D30, seeWidth);
        fixture::SetFake(0x0011B580, seeWidth);
        guesttest::Put<uint32_t>(WIDTH, 854);
        // Chess in the rollback state is a combination in which the agreed width applies, so a
        // test that wants the wrappers to stand aside has to change one of the two.
        guesttest::Put<uint32_t>(game::MODE_WORD, game::MODE_CHESS);
        netplay::g_state.store(netplay::STATE_ROLLBACK);
    }
    void TearDown() override {
        netplay::g_state.store(netplay::STATE_OFF);
        screenwidth::Clear();
        EditionATest::TearDown();
    }
    void call(X86Func wrapper) { guest.callHook(wrapper, {}, Pops::Forwarded(0)); }
};

TEST_F(ScreenWidth, EqualWidthsAgreeSilentlyAndTheWordIsNeverWritten) {
    LogLines log;
    screenwidth::Agree(854, 854);
    EXPECT_TRUE(log.starting("netplay: the two screens").empty());
    EXPECT_EQ(screenwidth::Agreed(), 854u);
    call(sub_00181D30);
    EXPECT_EQ(g_seen, std::vector<uint32_t>{854});
}

TEST_F(ScreenWidth, TheWiderScreenSeesTheNarrowerDuringACallAndItsOwnAfter) {
    LogLines log;
    screenwidth::Agree(screenwidth::Ours(), 640);
    EXPECT_EQ(log.starting("netplay: the two screens differ (854 and 640 wide): the match uses 640")
                  .size(),
              1u);
    call(sub_00181D30);
    EXPECT_EQ(guesttest::Get<uint32_t>(WIDTH), 854u);
    fixture::SetFake(0x00181D30, seeWidthAndThrow);
    guest.push({});
    // This time the function is left by an exception, so putting back 854 cannot depend on code
    // that runs only after a normal return.
    EXPECT_THROW(sub_00181D30(guest.context, guest.base()), std::runtime_error);
    EXPECT_EQ(guesttest::Get<uint32_t>(WIDTH), 854u);
    EXPECT_EQ(g_seen, (std::vector<uint32_t>{640, 640}));
}

TEST_F(ScreenWidth, ANestedWrapperTouchesNothingAndTheOutermostRestores) {
    screenwidth::Agree(854, 640);
    // callNested runs inside the outer wrapper and calls a second one. If the inner wrapper put
    // the word back on its way out, the third value seen would be 854 instead of 640.
    fixture::SetFake(0x00105270, callNested);
    call(sub_00105270);
    // Outer, inner, and the outer after the inner returned: the agreed width throughout.
    EXPECT_EQ(g_seen, (std::vector<uint32_t>{640, 640, 640}));
    EXPECT_EQ(guesttest::Get<uint32_t>(WIDTH), 854u);
}

TEST_F(ScreenWidth, OnlyTheSpecialGamesOfAMatchSeeTheAgreedWidth) {
    screenwidth::Agree(854, 640);
    struct Case {
        uint32_t mode;
        uint32_t state;
        uint32_t seen;
    };
    const Case cases[] = {
        {game::MODE_PUZZLE, netplay::STATE_LOCKSTEP, 640},
        {game::MODE_CHESS, netplay::STATE_ROLLBACK, 640},
        {game::MODE_CHESS_2, netplay::STATE_ROLLBACK, 640},
        {4, netplay::STATE_ROLLBACK, 854}, // a versus fight
        {game::MODE_CHESS, netplay::STATE_MEETING, 854},
        {game::MODE_CHESS, netplay::STATE_OFF, 854},
    };
    // The width word is checked after each call too, since it has to read 854 whether or not the
    // wrapper stepped in.
    for (const Case& c : cases) {
        g_seen.clear();
        guesttest::Put<uint32_t>(game::MODE_WORD, c.mode);
        netplay::g_state.store(c.state);
        call(sub_00181D30);
        EXPECT_EQ(g_seen, std::vector<uint32_t>{c.seen}) << c.mode << " " << c.state;
        EXPECT_EQ(guesttest::Get<uint32_t>(WIDTH), 854u);
    }
}

TEST(GameVolumes, PercentsBecomeLimitedLevels) {
    struct Case {
        int32_t percent;
        float level;
    };
    // 150 percent gives 0.75 * 1.5 = 1.125, which is cut to 1.0; 0 percent gives 0.0005, not zero.
    const Case cases[] = {{100, 0.75f}, {150, 1.0f}, {0, 0.0005f}, {50, 0.375f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(volume::GameLevel(0.75f, c.percent), c.level) << c.percent;
    }
}

constexpr uint32_t OPTIONS = 0x005FC980;

class GameVolumesArmed : public EditionATest {
protected:
    void SetUp() override {
        EditionATest::SetUp();
        // OPTIONS & ~0xFFF is 0x005FC000, so this commits the page that holds the levels.
        Commit(0x005FC000, 0x1000);
        stack = memory::AllocateSystem(0x10000, 16);
        context.esp = stack + 0x10000 - 0x100;
    }
    void TearDown() override {
        // The rollback was armed with a context whose esp points into this stack, so it is
        // disarmed before the stack is freed.
        rollback::SetCapture(false);
        rollback::Disarm();
        memory::FreeSystem(stack);
        volume::Set(1, 100);
        EditionATest::TearDown();
    }
    // One frame: the volume writer at its start, then the pages the frame wrote.
    std::vector<uint32_t> frame(uint32_t number) {
        rollback::OpenFrame(number, context);
        volume::ApplyGameVolumes(number);
        rollback::CloseFrame();
        std::vector<uint32_t> pages;
        std::vector<uint8_t> after;
        rollback::GetFramePages(pages, after, nullptr);
        return pages;
    }
    X86Context context;
    uint32_t stack = 0;
};

TEST_F(GameVolumesArmed, UnchangedPercentsLeaveTheOptionsPageUnwritten) {
    volume::BindGameVolumes(OPTIONS, 0.75f);
    volume::Set(1, 100);
    ASSERT_TRUE(rollback::Arm(context, 1));
    rollback::SetCapture(true);
    rollback::SetCaptureRange(0, 0x80000000);
    const uint32_t page = OPTIONS & ~0xFFFu;
    const auto has = [&](const std::vector<uint32_t>& pages) {
        return std::find(pages.begin(), pages.end(), page) != pages.end();
    };
    // Closes frame 1, the number given to Arm, before frame(2) opens the next.
    rollback::CloseFrame();
    EXPECT_TRUE(has(frame(2))); // the first frame writes all five
    EXPECT_EQ(guesttest::Get<uint32_t>(OPTIONS), std::bit_cast<uint32_t>(0.75f));
    EXPECT_FALSE(has(frame(3)));
    // Only the first level follows the new percent: 0.75 * 1.5 is cut to 1.0, while the level 4
    // bytes further on stays 0.75.
    volume::Set(1, 150);
    EXPECT_TRUE(has(frame(4)));
    EXPECT_EQ(guesttest::Get<uint32_t>(OPTIONS), std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(guesttest::Get<uint32_t>(OPTIONS + 4), std::bit_cast<uint32_t>(0.75f));
}

} // namespace
