#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/shell/prepare.h"
#include "tests/shell/temp_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path binFolder() {
    return std::getenv("BRUX_TEST_BIN");
}

int runProgram(const std::string& command, const std::string& env = "") {
    const int status =
        std::system((env + binFolder().string() + "/" + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A runtime program copied into a temporary folder laid out like an install, with the fake
// game-code toolchain in compiler/ and a game in assets/.
struct Install {
    TempFolder folder;
    std::string program;

    explicit Install(const std::string& name, bool with_game = true,
                     const std::string& library = "TQT.so")
        : program(name) {
        fs::copy_file(binFolder() / name, folder.path / name);
        const fs::path tools = FAKE_TOOLCHAIN_DIR;
        fs::create_directories(folder.path / "compiler");
        for (const char* tool : {"xbelift", "clang", "ld.lld"}) {
            fs::copy_file(tools / tool, folder.path / "compiler" / tool);
        }
        fs::copy_file(binFolder() / library, folder.path / "compiler" / "fake-library.so");
        if (with_game) {
            fs::copy(binFolder() / "title" / "assets", folder.path / "assets",
                     fs::copy_options::recursive);
        }
    }

    int run(const std::string& arguments, const std::string& env = "") const {
        const std::string command = "cd '" + folder.path.string() + "' && XBE_HEADLESS=1 " + env +
                                    " ./" + program + " " + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const { return readText(folder.path / "logs" / "game.log"); }
    fs::path stamp() const { return folder.path / "compiler" / "work" / program / "built.txt"; }
};

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

TEST(Programs, LauncherHelpEndsCleanly) {
    EXPECT_EQ(runProgram("BRUXLauncher --help", "QT_QPA_PLATFORM=offscreen "), 0);
}

TEST(Programs, EveryRuntimeWithoutAGameShowsTheMissingGameTextAndExits1) {
    for (const char* name : {"TQB", "TQKO", "TQN", "TQT"}) {
        Install install(name, false);
        EXPECT_EQ(install.run("--autostart"), 1) << name;
        const std::string log = install.log();
        EXPECT_NE(log.find("Put the game in the assets folder: its disc image (.iso), or "
                           "default.xbe with its folders beside it."),
                  std::string::npos)
            << name << log;
        EXPECT_NE(log.find("OS: "), std::string::npos) << name;
        EXPECT_NE(log.find("CPU: "), std::string::npos) << name;
    }
}

TEST(Programs, PrepareBuildsOnceWritesTheStampAndRebuildsForATouchedProgram) {
    Install install("TQT");
    ASSERT_EQ(install.run("--prepare"), 0) << install.log();
    EXPECT_TRUE(fs::exists(install.folder.path / "TQT.so"));
    prepare::ProgramStamp stamp;
    ASSERT_TRUE(prepare::ReadProgramStamp(install.folder.path / "TQT", stamp));
    EXPECT_TRUE(prepare::StampMatches(readLines(install.stamp()).at(0), stamp));
    EXPECT_NE(readText(install.folder.path / "logs" / "compile.log").find("linking 2 objects"),
              std::string::npos);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u);

    // Up to date: nothing is built (each start empties the log).
    ASSERT_EQ(install.run("--prepare"), 0);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 0u);

    // A new program file makes the code stale.
    const fs::path program = install.folder.path / "TQT";
    fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(3));
    ASSERT_EQ(install.run("--prepare"), 0);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u);
    ASSERT_TRUE(prepare::ReadProgramStamp(program, stamp));
    EXPECT_TRUE(prepare::StampMatches(readLines(install.stamp()).at(0), stamp));
}

TEST(Programs, FailingToolOrRefusedLibraryIsAStartFailure) {
    for (const char* step : {"translator", "compiler", "linker"}) {
        Install install("TQT");
        EXPECT_EQ(install.run("--prepare", std::string("FAKE_TOOLCHAIN_FAIL=") + step), 1) << step;
        EXPECT_NE(install.log().find("The game failed to start, see the log in the logs folder."),
                  std::string::npos)
            << step;
        EXPECT_FALSE(fs::exists(install.stamp())) << step;
    }
    for (const auto& [library, reason] :
         {std::pair{"TQT-unsorted.so", "X86FuncMappings not sorted"},
          std::pair{"TQT-incomplete.so", "X86Continuations missing"}}) {
        Install install("TQT", true, library);
        EXPECT_EQ(install.run("--prepare"), 1) << library;
        EXPECT_NE(install.log().find(reason), std::string::npos) << install.log();
    }
}

TEST(Programs, RuntimeRunsUntilAskedToClose) {
    Install install("TQT");
    ASSERT_EQ(install.run("--prepare"), 0);
    // SIGTERM is a close request: the orderly end writes its exit line.
    EXPECT_EQ(install.run("--autostart & pid=$!; sleep 1; kill -TERM $pid; wait $pid"), 0);
    const std::string log = install.log();
    EXPECT_NE(log.find("Exit (0)"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(install.folder.path / "hdd" / "Z"));
}

} // namespace

namespace {

TEST(Programs, RelaunchAppendsToTheLogAndInstancesGetTheirOwnFiles) {
    Install install("TQT");
    ASSERT_EQ(install.run("--prepare"), 0);
    ASSERT_EQ(install.run("--prepare --relaunched"), 0);
    const std::string log = install.log();
    EXPECT_EQ(count(log, "OS: "), 1u) << log;
    EXPECT_EQ(count(log, "] Relaunched\n"), 1u) << log;
    EXPECT_LT(log.find("OS: "), log.find("Relaunched"));

    ASSERT_EQ(install.run("--autostart --instance 2 & pid=$!; sleep 1; kill -TERM $pid; "
                          "wait $pid"),
              0);
    EXPECT_NE(readText(install.folder.path / "logs" / "game-2.log").find("Exit (0)"),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(install.folder.path / "hdd-2" / "E"));
}

} // namespace

namespace {

TEST(Programs, CrashAndFatalEndsAreLoggedAndReported) {
    Install install("TQT");
    const int status = install.run("", "TQT_TEST_CRASH=fault");
    EXPECT_NE(status, 0);
    const std::string log = install.log();
    EXPECT_NE(log.find("error: crash: C0000005 at TQT+"), std::string::npos) << log;
    EXPECT_NE(log.find(" on the window thread\n"), std::string::npos) << log;
    bool report = false;
    for (const auto& entry : fs::directory_iterator(install.folder.path / "CrashDumps")) {
        const std::string name = entry.path().filename().string();
        report = report || (name.rfind("TQT.", 0) == 0 && entry.path().extension() == ".dmp" &&
                            readText(entry.path()).find("crash: C0000005") != std::string::npos);
    }
    EXPECT_TRUE(report);

    EXPECT_EQ(install.run("", "TQT_TEST_CRASH=fatal"), 3);
    EXPECT_NE(install.log().find("error: crash: fatal at the test switch on the window thread"),
              std::string::npos)
        << install.log();
}

} // namespace
