/*
 * Checks hooks whose settings are in place before the first test: the menu redirect, the forced
 * arena and the capture delay. No test here sets them, so the run must start with them. Each test
 * writes guest words, calls a hook through GuestCall and reads the fakes, the log or a flag.
 */
#include <gtest/gtest.h>

#include "editions/b/game_state.h"
#include "tests/editions/b/edition_b_fixture.h"

extern "C" {
void sub_000E3CC0(X86Context&, uint8_t*);
void sub_000EC810(X86Context&, uint8_t*);
}

namespace {

using edition_b::EditionBTest;
using edition_b::LogLines;
using guesttest::Pops;

std::vector<std::pair<uint32_t, uint32_t>> g_states;
void playerState(X86Context& context, uint8_t*) {
    g_states.emplace_back(guest::Arg(context, 0), guest::Arg(context, 1));
    guest::Pop(context, 0);
}

TEST_F(EditionBTest, TheVariablesSetTheRedirectAndTheArenaAtStart) {
    EXPECT_EQ(game::MenuRedirect(), 1);
    EXPECT_EQ(game::ForcedArena(), 0);
}

TEST_F(EditionBTest, VersusFromTheVariableStartsWithBothPlayersChoosing) {
    fixture::SetFake(0x0012FDF0, playerState);
    guesttest::Put<uint32_t>(game::PAGE_STACK_WORD, 1);
    guesttest::Put<uint32_t>(game::PAGE_DEPTH_WORD, 1);
    // The entry at depth 1 names page 1, which is the menu the confirm line must report.
    guesttest::Put<uint32_t>(game::PAGES + 4, 1);
    LogLines log;
    guest.callHook(sub_000E3CC0, {}, Pops::Forwarded(0));
    EXPECT_EQ(g_states, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {1, 2}}));
    EXPECT_EQ(fixture::Calls(0x0012FDE0), 1u);
    const auto confirm = log.starting("event: frame");
    ASSERT_EQ(confirm.size(), 1u);
    // The #1 expects no confirm counted before this call, so a test added ahead of it that
    // confirms a menu item can break it.
    EXPECT_NE(confirm[0].find("menu confirm #1: menu 1 item 0 by player 0, mode 0"),
              std::string::npos)
        << confirm[0];
}

TEST_F(EditionBTest, TheSeedingIsTraced) {
    LogLines log;
    guest.callHook(sub_000EC810, {0x1234ABCD}, Pops::Forwarded(0));
    const auto lines = log.starting("event: frame");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("rng seed 1234ABCD"), std::string::npos) << lines[0];
}

} // namespace

#include "editions/b/host_hooks.h"
#include "runtime/gpu/capture_flags.h"

extern "C" void sub_0006F680(X86Context&, uint8_t*);

namespace {

TEST_F(EditionBTest, ACaptureDelayOfZeroRequestsOneCaptureAfterTheFirstFightSetup) {
    gpu::captureRequested.store(false);
    capture::OnFrame(1);
    EXPECT_FALSE(gpu::captureRequested.load()) << "no fight set up yet";
    guest.callHook(sub_0006F680, {}, Pops::Forwarded(0));
    LogLines log;
    capture::OnFrame(2);
    // Reading also clears the flag, so the check after frame 3 can see only a new request. The
    // second fight setup must not make one.
    EXPECT_TRUE(gpu::captureRequested.exchange(false));
    EXPECT_EQ(log.starting("diag: frame capture requested").size(), 1u);
    guest.callHook(sub_0006F680, {}, Pops::Forwarded(0));
    capture::OnFrame(3);
    EXPECT_FALSE(gpu::captureRequested.load());
}

} // namespace
