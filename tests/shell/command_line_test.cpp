/*
 * Checks how start-up words become a CommandLine, how an instance number becomes a title, log or
 * folder name, and how variables are read from the environment under three prefixes. A bad word
 * does not stop the parse: it is recorded in `problems` and the words after it still take effect.
 * The environment tests change the variables of the running process, so each sets or unsets what
 * it needs before it reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "runtime/shell/command_line.h"
#include "runtime/shell/env.h"

namespace {

// The parser takes an argv-style array, so a program name goes in front; an empty list still gives
// a count of 1.
CommandLine parse(std::vector<const char*> words) {
    words.insert(words.begin(), "TQT");
    return parseCommandLine(static_cast<int>(words.size()), words.data());
}

TEST(CommandLine, TakesTheFourOptions) {
    const CommandLine line = parse({"--autostart", "--relaunched", "--instance", "3", "--prepare"});
    EXPECT_TRUE(line.autostart);
    EXPECT_TRUE(line.prepare);
    EXPECT_TRUE(line.relaunched);
    EXPECT_EQ(line.instance, 3u);
    EXPECT_TRUE(line.problems.empty());
    EXPECT_EQ(parse({}).instance, 0u);
}

TEST(CommandLine, RefusesBadInstancesAndUnknownOptions) {
    // Each value leaves the instance at 0 and adds one problem. "2x" is refused whole, not read as
    // 2, and 9 lies just past 8, which is accepted below.
    for (const char* value : {"9", "-1", "x", "2x", ""}) {
        const CommandLine line = parse({"--instance", value});
        EXPECT_EQ(line.instance, 0u) << value;
        EXPECT_EQ(line.problems.size(), 1u) << value;
    }
    EXPECT_EQ(parse({"--instance"}).problems.size(), 1u);
    EXPECT_EQ(parse({"--instance=8"}).instance, 8u);
    // The unknown word comes first to show that parsing goes on after it.
    const CommandLine line = parse({"--fast", "--autostart"});
    EXPECT_TRUE(line.autostart);
    EXPECT_EQ(line.problems.size(), 1u);
}

TEST(CommandLine, InstanceSuffixes) {
    EXPECT_EQ(instanceTitleSuffix(0), "");
    EXPECT_EQ(instanceTitleSuffix(1), " [1]");
    EXPECT_EQ(instanceTitleSuffix(8), " [8]");
    // Instance 1 shares the plain file name, though its title does carry a number.
    EXPECT_EQ(instanceFileSuffix(1), "");
    EXPECT_EQ(instanceFileSuffix(2), "-2");
    // The hard-disk folder takes the number without the hyphen the log name has.
    for (const auto& [instance, folder] : {std::pair{0u, "hdd"}, std::pair{1u, "hdd"},
                                           std::pair{2u, "hdd2"}, std::pair{8u, "hdd8"}}) {
        EXPECT_EQ(hardDiskFolderName(instance), folder) << instance;
    }
}

TEST(Environment, ReadsTheEditionPrefixedVariable) {
    unsetenv("TQT_SHELL_TEST");
    EXPECT_EQ(envValue("SHELL_TEST"), nullptr);
    setenv("TQT_SHELL_TEST", "", 1);
    // A variable set to nothing differs from an unset one: the first gives an empty string, the
    // second null.
    ASSERT_NE(envValue("SHELL_TEST"), nullptr);
    EXPECT_STREQ(envValue("SHELL_TEST"), "");
    setenv("TQT_SHELL_TEST", "7", 1);
    EXPECT_STREQ(envValue("SHELL_TEST"), "7");
    // With only the unprefixed name set, the result must be null: there is no fallback to it.
    setenv("SHELL_TEST", "plain", 1);
    unsetenv("TQT_SHELL_TEST");
    EXPECT_EQ(envValue("SHELL_TEST"), nullptr);
}

TEST(Environment, TheSwitchAndLauncherFamiliesReadTheirPrefixes) {
    struct Case {
        const char* (*read)(const char*);
        const char* variable;
    };
    const Case cases[] = {{switchValue, "XBE_SHELL_TEST"}, {launcherValue, "BRUX_SHELL_TEST"}};
    for (const Case& c : cases) {
        unsetenv(c.variable);
        setenv("SHELL_TEST", "plain", 1);
        EXPECT_EQ(c.read("SHELL_TEST"), nullptr) << c.variable;
        setenv(c.variable, "5", 1);
        EXPECT_STREQ(c.read("SHELL_TEST"), "5") << c.variable;
        unsetenv(c.variable);
    }
    EXPECT_STREQ(variableValue("SHELL_TEST"), "plain");
    unsetenv("SHELL_TEST");
}

TEST(Environment, ExeFolderHoldsTheTestProgram) {
    EXPECT_TRUE(std::filesystem::exists(exeFolder() / "shell_test"));
}

} // namespace
