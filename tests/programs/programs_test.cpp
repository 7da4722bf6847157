#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "runtime/shell/prepare.h"
#include "tests/needs_environment.h"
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

    // The environment holds for every command of `arguments` too.
    int run(const std::string& arguments, const std::string& env = "") const {
        const std::string command = "cd '" + folder.path.string() +
                                    "' || exit 99; export XBE_HEADLESS=1 " + env + "; { ./" +
                                    program + " " + arguments + "; } >/dev/null 2>&1";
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
    EXPECT_TRUE(prepare::ProgramWordsMatch(readLines(install.stamp()).at(0), stamp));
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
    EXPECT_TRUE(prepare::ProgramWordsMatch(readLines(install.stamp()).at(0), stamp));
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
    EXPECT_TRUE(fs::is_directory(install.folder.path / "hdd2" / "E"));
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

namespace {

// True once the process is gone or only waits to be reaped.
bool ended(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return !stat || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

bool endsWithin(long pid, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(Programs, TheStampNamesTheExecutableAndAnotherOneIsBuiltAgain) {
    Install install("TQT");
    ASSERT_EQ(install.run("--prepare"), 0) << install.log();
    const fs::path xbe = install.folder.path / "assets" / "default.xbe";
    std::string sha1;
    std::string why;
    ASSERT_TRUE(prepare::CheckImage(xbe, sha1, why)) << why;
    EXPECT_EQ(
        readLines(install.stamp()).at(0).substr(readLines(install.stamp()).at(0).rfind(' ') + 1),
        sha1);
    // Another default.xbe (one more byte at its end) beside the same program.
    std::ofstream(xbe, std::ios::binary | std::ios::app) << '\0';
    ASSERT_EQ(install.run("--prepare"), 0) << install.log();
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u) << install.log();
    std::string other;
    ASSERT_TRUE(prepare::CheckImage(xbe, other, why));
    EXPECT_NE(other, sha1);
    prepare::ProgramStamp stamp;
    ASSERT_TRUE(prepare::ReadProgramStamp(install.folder.path / "TQT", stamp));
    stamp.image_sha1 = other;
    EXPECT_TRUE(prepare::StampMatches(readLines(install.stamp()).at(0), stamp));
    // A stamp of the older kind, without the executable's digest, is built again too.
    writeText(install.stamp(),
              std::to_string(stamp.size) + " " + std::to_string(stamp.file_time) + " \n");
    ASSERT_EQ(install.run("--prepare"), 0);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u);
}

TEST(Programs, ADamagedExecutableIsRefusedBeforeTheTranslatorRuns) {
    Install install("TQT");
    const fs::path xbe = install.folder.path / "assets" / "default.xbe";
    std::string bytes = readText(xbe);
    bytes[1] = 'Q';
    std::ofstream(xbe, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(install.run("--prepare"), 1);
    const std::string log = install.log();
    EXPECT_NE(log.find("error: boot: default.xbe is refused: "), std::string::npos) << log;
    EXPECT_EQ(log.find("gamecode: translating"), std::string::npos) << log;
    EXPECT_EQ(readText(install.folder.path / "logs" / "compile.log").find("xbelift"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(install.stamp()));
}

TEST(Programs, AGameCodeFolderThatCannotBeWrittenIsNamed) {
    Install install("TQT");
    writeText(install.folder.path / "compiler" / "work", "a file where the folder belongs");
    EXPECT_EQ(install.run("--prepare"), 1);
    const std::string log = install.log();
    EXPECT_NE(log.find("error: gamecode: cannot write the game-code folder " +
                       (install.folder.path / "compiler" / "work").string() + ": "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("another process prepares"), std::string::npos) << log;
}

// Kills $pid when it is still there after 20 s, so a signal test fails (exit 137) instead of
// hanging; it ends as soon as the process does.
#define WATCHDOG                                                                                   \
    "(n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; "    \
    "kill -KILL $pid 2>/dev/null) & "

TEST(Programs, ACloseSignalDuringThePreparationEndsTheToolsAndTheProcess) {
    for (const char* signal : {"TERM", "INT"}) {
        Install install("TQT");
        const fs::path pids = install.folder.path / "compiler" / "work" / "hang.pids";
        const int status = install.run(
            std::string("--prepare & pid=$!; n=0; while [ ! -s compiler/work/hang.pids ] && "
                        "[ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; kill -") +
                signal + " $pid; " WATCHDOG " wait $pid",
            "FAKE_TOOLCHAIN_HANG=translator");
        EXPECT_EQ(status, 1) << signal << install.log();
        EXPECT_NE(install.log().find("shell: ended during start-up: a close signal"),
                  std::string::npos)
            << signal << install.log();
        std::ifstream in(pids);
        long translator = 0;
        long child = 0;
        ASSERT_TRUE(in >> translator >> child) << signal;
        EXPECT_TRUE(endsWithin(translator, std::chrono::seconds(5))) << signal;
        EXPECT_TRUE(endsWithin(child, std::chrono::seconds(5))) << signal;
        EXPECT_FALSE(fs::exists(install.stamp())) << signal;
    }
}

TEST(Programs, ASecondProcessOfOneInstanceIsRefusedAndLeavesTheFirstOnesFiles) {
    Install install("TQT");
    // Instance 0 holds its lock while it prepares; a second instance 0 is refused, while
    // instance 2 starts beside it (and waits for the preparation the first one runs).
    const int status = install.run(
        "--prepare & first=$!; n=0; while [ ! -s compiler/work/hang.pids ] && [ $n -lt 400 ]; "
        "do sleep 0.05; n=$((n+1)); done; ./TQT --prepare >/dev/null 2>&1; second=$?; "
        "./TQT --prepare --instance 2 >/dev/null 2>&1 & third=$!; sleep 1; kill -TERM $third; "
        "wait $third; other=$?; kill -TERM $first; wait $first; first=$?; "
        "exit $((second * 100 + other * 10 + first))",
        "FAKE_TOOLCHAIN_HANG=translator");
    EXPECT_EQ(status, 111) << install.log();
    const std::string log = install.log();
    EXPECT_EQ(count(log, "error: shell: instance 0 of this game is already running in this folder"),
              1u)
        << log;
    // The first process's log was not emptied by the second one.
    EXPECT_EQ(count(log, "OS: "), 1u) << log;
    EXPECT_NE(log.find("gamecode: translating"), std::string::npos) << log;
    const std::string other = readText(install.folder.path / "logs" / "game-2.log");
    EXPECT_NE(other.find("another process prepares the game code, waiting"), std::string::npos)
        << other;
    EXPECT_EQ(other.find("already running"), std::string::npos) << other;
    // Once the first one ended, the instance starts again.
    EXPECT_EQ(install.run("--prepare"), 0) << install.log();
}

} // namespace

namespace {

TEST(Programs, HangDumpsCountFromTheProcessStartAlsoDuringThePreparation) {
    Install install("TQT");
    const int status = install.run(
        "--prepare & pid=$!; n=0; while ! grep -q 'hang dump at 1 s' logs/game.log 2>/dev/null && "
        "[ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; kill -TERM $pid; " WATCHDOG " wait $pid",
        "FAKE_TOOLCHAIN_HANG=translator TQT_HANG_DUMP=1");
    EXPECT_EQ(status, 1);
    const std::string log = install.log();
    // The boot never came: the dump was taken while the translator ran.
    EXPECT_NE(log.find("hang: hang dump at 1 s; threads dumped to "), std::string::npos) << log;
    EXPECT_EQ(log.find("boot: "), std::string::npos) << log;
    bool dumped = false;
    for (const auto& entry : fs::directory_iterator(install.folder.path / "CrashDumps")) {
        dumped = dumped || readText(entry.path()).find("threads dumped because hang dump at 1 s") !=
                               std::string::npos;
    }
    EXPECT_TRUE(dumped);
}

} // namespace

namespace {

// A test binary's exit code and output, run with `env` in front.
std::pair<int, std::string> runTestBinary(const std::string& env, const std::string& command) {
    TempFolder folder;
    const fs::path output = folder.path / "output.txt";
    const int status = std::system(
        (env + " " + binFolder().string() + "/" + command + " >'" + output.string() + "' 2>&1")
            .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(output)};
}

TEST(Programs, TestsThatNeedADisplayOrAVulkanDeviceFailWithoutOneWhenTheSuiteRequiresIt) {
    struct Case {
        const char* without; // how the part goes missing
        const char* command;
        const char* missing;
    };
    const Case cases[] = {
        {"env -u DISPLAY", "input_keyboard_window_test", "missing display"},
        {"env -u DISPLAY", "input_test --gtest_filter=*WithTheMainWindowOpen*", "missing display"},
        {"env -u DISPLAY SDL_VIDEODRIVER=offscreen",
         "shell_test --gtest_filter=MainWindow.WithADisplay*", "missing display"},
        {"env VK_ICD_FILENAMES=/nonexistent.json VK_DRIVER_FILES=/nonexistent.json",
         "gpu_shader_render_test", "missing Vulkan device"},
    };
    for (const Case& c : cases) {
        const auto [required, required_output] =
            runTestBinary(std::string(c.without) + " BRUX_TEST_REQUIRE_ENVIRONMENT=1", c.command);
        EXPECT_NE(required, 0) << c.command << required_output;
        EXPECT_NE(required_output.find(c.missing), std::string::npos)
            << c.command << required_output;
        const auto [by_hand, by_hand_output] =
            runTestBinary(std::string(c.without) + " BRUX_TEST_REQUIRE_ENVIRONMENT=0", c.command);
        EXPECT_EQ(by_hand, 0) << c.command << by_hand_output;
        EXPECT_NE(by_hand_output.find("SKIPPED"), std::string::npos) << c.command;
    }
}

} // namespace

namespace {

TEST(Programs, ACloseSignalWhileTheStartQuestionIsAskedEndsTheProcess) {
    const char* display = std::getenv("DISPLAY");
    NEEDS_ENVIRONMENT(display && *display, "display (Xvfb, DISPLAY is unset)");
    Install install("TQT");
    // With a display, a fresh build asks whether to start; the box waits for its answer.
    const int status = install.run(
        "& pid=$!; n=0; while ! grep -q 'built in' logs/game.log 2>/dev/null && [ $n -lt 200 ]; "
        "do sleep 0.05; n=$((n+1)); done; sleep 0.5; kill -TERM $pid; " WATCHDOG " wait $pid",
        "XBE_HEADLESS=0");
    EXPECT_EQ(status, 1) << install.log();
    const std::string log = install.log();
    EXPECT_NE(log.find("gamecode: TQT.so built in"), std::string::npos) << log;
    EXPECT_NE(log.find("shell: ended during start-up: a close signal"), std::string::npos) << log;
    EXPECT_EQ(log.find("boot: "), std::string::npos) << log;
}

} // namespace
