#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

int runProgram(const std::string& command, const std::string& env = "") {
    const std::string bin = std::getenv("BRUX_TEST_BIN");
    const int status = std::system((env + bin + "/" + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Programs, LauncherHelpEndsCleanly) {
    EXPECT_EQ(runProgram("BRUXLauncher --help", "QT_QPA_PLATFORM=offscreen "), 0);
}
