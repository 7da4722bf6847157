/*
 * Feeds window messages to the close logger and checks both its answer and its log. The logger
 * must return false for each message, so the caller goes on handling it. A new LogLines per case
 * keeps one message's line from counting for the next.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "host/window/window_messages.h"
#include "runtime/training/window/close_log.h"
#include "tests/editions/b/edition_b_fixture.h"

namespace {

using edition_b::LogLines;
using namespace host::window;

TEST(EditionBWindow, CloseMessagesAreLoggedAndNeverHandled) {
    // The closing parenthesis ends the number, so process 12 does not match a line about process
    // 123.
    const std::string ours = "ours " + std::to_string(getpid()) + ")";
    const struct {
        uint32_t message;
        // Windows uses the low four bits of a WM_SYSCOMMAND wparam itself, so SC_CLOSE + 0xF must
        // still count as SC_CLOSE.
        uint64_t wparam;
        std::string line; // empty: no line
    } cases[] = {
        {WM_CLOSE, 0, "2 window: WM_CLOSE (foreground window's process "},
        {WM_SYSCOMMAND, SC_CLOSE, "2 window: SC_CLOSE (title bar close button or Alt+F4)"},
        {WM_SYSCOMMAND, SC_CLOSE + 0xF, "2 window: SC_CLOSE (title bar close button or Alt+F4)"},
        {WM_SYSCOMMAND, 0xF020, ""}, // minimise
        {WM_QUERYENDSESSION, 0, "2 window: session ending (17)"},
        {WM_ENDSESSION, 1, "2 window: session ending (22)"},
        {WM_KEYDOWN, 0x1B, ""},
    };
    for (const auto& c : cases) {
        LogLines log;
        EXPECT_FALSE(window::LogCloseMessage(c.message, c.wparam)) << c.message;
        const auto lines = log.starting("window: ");
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.message;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0].compare(0, c.line.size(), c.line), 0) << lines[0];
        if (c.message == WM_CLOSE) {
            EXPECT_NE(lines[0].find(ours), std::string::npos) << lines[0];
        }
    }
}

} // namespace
