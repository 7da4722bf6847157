/*
 * Starts the built programs as real processes and checks what can be seen from outside: exit
 * codes, log lines, written files and processes left behind. A runtime test lays out its own
 * Install, breaks or changes something in it or in the environment, runs a shell command line
 * there, and then reads the files under that folder, so two tests do not share files. A start
 * empties the log unless it is a relaunch, so a test must read what it needs before it runs the
 * program again. Signal tests wait in the shell until the program has reached a known point, and
 * then signal it. BRUX_TEST_BIN must name the folder of the built programs, because binFolder()
 * hands it on unchecked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/shell/prepare.h"
#include "tests/needs_environment.h"
#include "tests/programs/install.h"
#include "tests/shell/temp_folder.h"

namespace {

namespace fs = std::filesystem;

using programs::binFolder;
using programs::count;
using programs::Install;

// Runs a program straight from the test programs' folder and drops its output; gives its exit
// code, or -1 when the shell did not exit normally.
int runProgram(const std::string& command, const std::string& env = "") {
    // `env` is joined to the program's path without a separator, so a non-empty one must end with
    // a space.
    const int status =
        std::system((env + binFolder().string() + "/" + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Programs, LauncherHelpEndsCleanly) {
    // The offscreen platform lets Qt start on a machine without a display.
    EXPECT_EQ(runProgram("BRUXLauncher --help", "QT_QPA_PLATFORM=offscreen "), 0);
}

TEST(Programs, EveryRuntimeWithoutAGameShowsTheMissingGameTextAndExits1) {
    // Each box is captioned with the game's title.
    for (const auto& [name, title] :
         {std::pair{"TQB", "Tessik Quorl: Brevane"},
          std::pair{"TQKO", "Tessik Quorl: Kestrin Ovar"}, std::pair{"TQN", "Tessik Quorl: Ulmora"},
          std::pair{"TQT", "Test Title"}}) {
        // Without the game only the assets folder is left out; the toolchain is still in place, so
        // the missing game is what stops the start.
        Install install(name, false);
        EXPECT_EQ(install.run("--autostart"), 1) << name;
        const std::string log = install.log();
        // run() starts the program headless, where the text of a message box goes to the log as
        // "message: ", the caption, a colon and the text.
        EXPECT_NE(log.find(std::string("message: ") + title +
                           ": Put the game in the assets folder: its disc image (.iso), or "
                           "default.xbe with its folders beside it."),
                  std::string::npos)
            << name << log;
        // The header with the system's data must be in the log even though the start fails.
        EXPECT_NE(log.find("OS: "), std::string::npos) << name;
        EXPECT_NE(log.find("CPU: "), std::string::npos) << name;
    }
}

// The mode names are case-sensitive: "Chess" is refused although "chess" is in the list. The exit
// code is the one of the missing game, so both messages must appear in one run.
TEST(Programs, AnUnknownAutopilotModeIsAnErrorLineBeforeTheMissingGame) {
    Install install("TQB", false);
    const std::string output = (install.folder.path / "output.txt").string();
    EXPECT_EQ(install.run("--autostart", "TQB_AUTOPILOT=Chess", output), 1);
    // This file holds stdout and stderr together; the same line is looked for in the log further
    // down.
    const std::string text = readText(output);
    EXPECT_NE(text.find("error: autopilot: unknown mode Chess (versus, chess, puzzle, arcade, "
                        "practice, strovan or an action)"),
              std::string::npos)
        << text;
    // Logged at static start-up: at the top of the log too.
    const std::string log = install.log();
    EXPECT_EQ(log.find("] error: autopilot: unknown mode Chess (versus, chess, puzzle, arcade, "),
              10u)
        << log;
    // The wrong mode does not end the start by itself: it still gets as far as looking for the
    // game.
    EXPECT_NE(log.find("message: Tessik Quorl: Brevane: Put the game"), std::string::npos);
}

TEST(Programs, EveryEditionRefusesATestArenaThatIsNoNumberAtTheTopOfItsLog) {
    // Read at static start-up, before the log opens: the line still opens the log.
    for (const char* name : {"TQB", "TQKO", "TQN"}) {
        // Both the variable and the text of the refusal are the same in the three editions, so one
        // loop covers them.
        Install install(name, false);
        EXPECT_EQ(install.run("--autostart", "BRUX_TEST_ARENA=twelve"), 1) << name;
        const std::string log = install.log();
        // A log line starts with a prefix of 12 characters that ends in "] ", so the bracket is at
        // 10 and the text at 12. The length, the first line break less 12, cuts out the rest of
        // the first line. Equality therefore also proves that nothing stands before or after the
        // message on it.
        EXPECT_EQ(log.substr(12, log.find('\n') - 12),
                  "error: event: BRUX_TEST_ARENA \"twelve\" is not a number; no test arena is used")
            << name << "\n"
            << log;
        // A line kept from before the log opened must be written once, not again when the log is
        // there.
        EXPECT_EQ(count(log, "BRUX_TEST_ARENA"), 1u) << name;
    }
}

// "chess" is a mode of TQB but not of this edition, so it must be refused here and the list must
// be this edition's own.
TEST(Programs, EditionBNamesItsModesForAnUnknownAutopilotMode) {
    Install install("TQKO", false);
    const std::string output = (install.folder.path / "output.txt").string();
    EXPECT_EQ(install.run("--autostart", "TQKO_AUTOPILOT=chess", output), 1);
    const std::string text = readText(output);
    EXPECT_NE(text.find("error: autopilot: unknown mode chess (versus, arcade, practice, strovan, "
                        "tombry, profile, options, vaultry, menu)"),
              std::string::npos)
        << text;
    EXPECT_NE(install.log().find("message: Tessik Quorl: Kestrin Ovar: Put the game"),
              std::string::npos);
}

TEST(Programs, EditionCNamesItsModesForAnUnknownAutopilotMode) {
    Install install("TQN", false);
    const std::string output = (install.folder.path / "output.txt").string();
    EXPECT_EQ(install.run("--autostart", "TQN_AUTOPILOT=race", output), 1);
    const std::string text = readText(output);
    // The list ends with "or an action", as TQB's does and TQKO's does not: each edition words its
    // own.
    EXPECT_NE(text.find("error: autopilot: unknown mode race (versus, arcade, practice, motor, "
                        "strovan, vaultry, shapery or an action)"),
              std::string::npos)
        << text;
    EXPECT_NE(install.log().find("message: Tessik Quorl: Ulmora: Put the game"), std::string::npos);
}

// Three starts on one folder: the first builds, the second finds the stamp valid, the third finds
// the program's file time changed. The count of "preparing" lines in the fresh log tells a build
// (1) from none (0).
TEST(Programs, PrepareBuildsOnceWritesTheStampAndRebuildsForATouchedProgram) {
    Install install("TQT");
    // ASSERT, because without a finished build there is no stamp and no library for the rest to
    // look at.
    ASSERT_EQ(install.run("--prepare"), 0) << install.log();
    EXPECT_TRUE(fs::exists(install.folder.path / "TQT.so"));
    prepare::ProgramStamp stamp;
    ASSERT_TRUE(prepare::ReadProgramStamp(install.folder.path / "TQT", stamp));
    // Only the words about the program are compared here; the stamp's last word, the digest of the
    // executable, has its own test. at(0) throws on an empty stamp file, which fails the test.
    EXPECT_TRUE(prepare::ProgramWordsMatch(readLines(install.stamp()).at(0), stamp));
    EXPECT_NE(readText(install.folder.path / "logs" / "compile.log").find("linking 2 objects"),
              std::string::npos);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u);

    // Up to date: nothing is built (each start empties the log).
    ASSERT_EQ(install.run("--prepare"), 0);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 0u);

    // A new program file makes the code stale.
    const fs::path program = install.folder.path / "TQT";
    // Only the file time moves, by 3 s; the bytes stay the same. The time alone must be enough to
    // make the stamp stale.
    fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(3));
    ASSERT_EQ(install.run("--prepare"), 0);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u);
    // The stamp is read from the program again, because the one from above still holds the old
    // time.
    ASSERT_TRUE(prepare::ReadProgramStamp(program, stamp));
    EXPECT_TRUE(prepare::ProgramWordsMatch(readLines(install.stamp()).at(0), stamp));
}

TEST(Programs, FailingToolOrRefusedLibraryIsAStartFailure) {
    // The step's name both picks the tool that fails and is the word expected in the message. The
    // codes differ, so a message with 3 can only come from the compiler; the runtime itself exits
    // with 1 in each case.
    for (const auto& [step, code] :
         {std::pair{"translator", 2}, std::pair{"compiler", 3}, std::pair{"linker", 4}}) {
        Install install("TQT");
        EXPECT_EQ(install.run("--prepare", std::string("FAKE_TOOLCHAIN_FAIL=") + step), 1) << step;
        const fs::path logs = install.folder.path / "logs";
        EXPECT_NE(install.log().find("The game failed to start: the " + std::string(step) +
                                     " failed with exit code " + std::to_string(code) +
                                     "; its output is in " + (logs / "compile.log").string() +
                                     ". The log is " + (logs / "game.log").string() + "."),
                  std::string::npos)
            << step << install.log();
        // A stamp after a failed build would make the next start take the code for up to date.
        EXPECT_FALSE(fs::exists(install.stamp())) << step;
    }
    // Here the tools succeed and hand out a library that the runtime must refuse by what it
    // contains.
    for (const auto& [library, reason] :
         {std::pair{"TQT-unsorted.so", "X86FuncMappings not sorted"},
          std::pair{"TQT-incomplete.so", "X86Continuations missing"}}) {
        // The library is copied to compiler/fake-library.so, so the fake toolchain needs no other
        // setting.
        Install install("TQT", true, library);
        EXPECT_EQ(install.run("--prepare"), 1) << library;
        EXPECT_NE(install.log().find(reason), std::string::npos) << install.log();
    }
}

// The argument text carries shell code: run() puts it behind "./TQT" inside a group, so "&" sends
// the runtime to the background and the status of the last command, "wait $pid", becomes the
// result of run(). Preparing first keeps the build out of the one second before the signal.
TEST(Programs, RuntimeRunsUntilAskedToClose) {
    Install install("TQT");
    ASSERT_EQ(install.run("--prepare"), 0);
    // SIGTERM is a close request: the orderly end writes its exit line.
    EXPECT_EQ(install.run("--autostart & pid=$!; sleep 1; kill -TERM $pid; wait $pid"), 0);
    const std::string log = install.log();
    EXPECT_NE(log.find("Exit (0)"), std::string::npos) << log;
    // The first instance's hard-disk folder has no number; instance 2 gets hdd2.
    EXPECT_TRUE(fs::is_directory(install.folder.path / "hdd" / "Z"));
    // Waits up to 5 s for stragglers, so a helper that is just ending does not fail the test.
    EXPECT_TRUE(install.processesLeft().empty());
}

} // namespace

namespace {

TEST(Programs, RelaunchAppendsToTheLogAndInstancesGetTheirOwnFiles) {
    Install install("TQT");
    ASSERT_EQ(install.run("--prepare"), 0);
    // With --relaunched the log of the run before is kept, and a single line marks the new start
    // in place of a second header.
    ASSERT_EQ(install.run("--prepare --relaunched"), 0);
    const std::string log = install.log();
    EXPECT_EQ(count(log, "OS: "), 1u) << log;
    EXPECT_EQ(count(log, "] Relaunched\n"), 1u) << log;
    // The order shows that the second run wrote behind the first one's text and did not start the
    // log afresh.
    EXPECT_LT(log.find("OS: "), log.find("Relaunched"));

    // Instance 2 uses the library built above, but its log and its hard-disk folder carry its
    // number.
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
    // The exact code is left open, as the fault ends the process by a signal; the fatal end below
    // has a fixed code of 3.
    EXPECT_NE(status, 0);
    const std::string log = install.log();
    EXPECT_NE(log.find("error: crash: C0000005 at TQT+"), std::string::npos) << log;
    EXPECT_NE(log.find(" on the window thread\n"), std::string::npos) << log;
    bool report = false;
    // Iterating throws when the folder is missing, so a crash without any report fails here as
    // well.
    for (const auto& entry : fs::directory_iterator(install.folder.path / "CrashDumps")) {
        const std::string name = entry.path().filename().string();
        // The report's text is searched too, as the right name alone would also fit an empty file.
        report = report || (name.rfind("TQT.", 0) == 0 && entry.path().extension() == ".dmp" &&
                            readText(entry.path()).find("crash: C0000005") != std::string::npos);
    }
    EXPECT_TRUE(report);

    EXPECT_EQ(install.run("", "TQT_TEST_CRASH=fatal"), 3);
    // The position is kept to compare it with the header's. The second run emptied the log, so the
    // fault from the first one cannot be found here.
    const size_t fatal =
        install.log().find("error: crash: fatal at the test switch on the window thread");
    EXPECT_NE(fatal, std::string::npos) << install.log();
    // The start-up's callback stopped before the header's place: the header comes first anyway.
    EXPECT_LT(install.log().find("] OS: "), fatal) << install.log();
    EXPECT_NE(install.log().find("message: Test Title: The test title stops here."),
              std::string::npos)
        << install.log();
}

} // namespace

namespace {

// True once the process is gone or only waits to be reaped.
bool ended(long pid) {
    // The file is gone once the process has been reaped; then the stream is in a failed state and
    // the text stays empty.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The last bracket is the right one, since the program's name stands in brackets and may hold
    // some itself. In "123 (TQT) S 1" it is at 8, and the state letter two further on, at 10.
    const size_t close = text.rfind(')');
    // The order of the tests matters: with no bracket, close + 2 wraps round to 1, and substr(1)
    // on an empty text would throw.
    return !stat || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// Polls, because the processes asked about were not started by the test itself and so cannot be
// waited for with waitpid.
bool endsWithin(long pid, std::chrono::seconds limit) {
    // The steady clock does not jump when the system time is set, so the limit stays a real
    // duration.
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
    // Works out the digest on its own from the file, to compare it with what the runtime wrote.
    ASSERT_TRUE(prepare::CheckImage(xbe, sha1, why)) << why;
    // The digest is the last word of the stamp's line: everything after the last space.
    EXPECT_EQ(
        readLines(install.stamp()).at(0).substr(readLines(install.stamp()).at(0).rfind(' ') + 1),
        sha1);
    // Another default.xbe (one more byte at its end) beside the same program.
    std::ofstream(xbe, std::ios::binary | std::ios::app) << '\0';
    // The stream above was a temporary and closed at the end of its statement, so the extra byte
    // is in the file before this start.
    ASSERT_EQ(install.run("--prepare"), 0) << install.log();
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u) << install.log();
    std::string other;
    ASSERT_TRUE(prepare::CheckImage(xbe, other, why));
    // Makes sure that the added byte changes the digest; otherwise the rebuild would prove
    // nothing.
    EXPECT_NE(other, sha1);
    prepare::ProgramStamp stamp;
    ASSERT_TRUE(prepare::ReadProgramStamp(install.folder.path / "TQT", stamp));
    // ReadProgramStamp is given the program's path only, so the digest of the executable is filled
    // in by hand before the whole line is compared.
    stamp.image_sha1 = other;
    EXPECT_TRUE(prepare::StampMatches(readLines(install.stamp()).at(0), stamp));
    // A stamp of the older kind, without the executable's digest, is built again too.
    writeText(install.stamp(),
              std::to_string(stamp.size) + " " + std::to_string(stamp.file_time) + " \n");
    // Size and time in that line still fit the program, so the missing digest is the only reason
    // left to build.
    ASSERT_EQ(install.run("--prepare"), 0);
    EXPECT_EQ(count(install.log(), "gamecode: preparing TQT.so"), 1u);
}

TEST(Programs, ADamagedExecutableIsRefusedBeforeTheTranslatorRuns) {
    Install install("TQT");
    const fs::path xbe = install.folder.path / "assets" / "default.xbe";
    std::string bytes = readText(xbe);
    // Turns the opening "XBEH" into "XQEH" and leaves the file's length as it was.
    bytes[1] = 'Q';
    std::ofstream(xbe, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(install.run("--prepare"), 1);
    const std::string log = install.log();
    EXPECT_NE(log.find("error: boot: default.xbe is refused: "), std::string::npos) << log;
    // The translator must not have been started: the game log does not announce it, and the
    // compile log below does not name it.
    EXPECT_EQ(log.find("gamecode: translating"), std::string::npos) << log;
    EXPECT_EQ(readText(install.folder.path / "logs" / "compile.log").find("xbelift"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(install.stamp()));
}

TEST(Programs, AGameCodeFolderThatCannotBeWrittenIsNamed) {
    Install install("TQT");
    // A plain file takes the folder's name, so the folder cannot be made. This works for root too,
    // unlike taking away write permission.
    writeText(install.folder.path / "compiler" / "work", "a file where the folder belongs");
    EXPECT_EQ(install.run("--prepare"), 1);
    const std::string log = install.log();
    EXPECT_NE(log.find("error: gamecode: cannot write the game-code folder " +
                       (install.folder.path / "compiler" / "work").string() + ": "),
              std::string::npos)
        << log;
    // A folder that cannot be written must not be mistaken for one that another process holds, or
    // the start would wait for nobody.
    EXPECT_EQ(log.find("another process prepares"), std::string::npos) << log;
}

// Kills $pid when it is still there after 20 s, so a signal test fails (exit 137) instead of
// hanging; it ends as soon as the process does.
#define WATCHDOG                                                                                   \
    "(n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; "    \
    "kill -KILL $pid 2>/dev/null) & "

// The fake translator hangs and writes two process ids to hang.pids, its own and a child's. Both
// must end with the runtime, so closing must reach further than the tool that was started
// directly.
TEST(Programs, ACloseSignalDuringThePreparationEndsTheToolsAndTheProcess) {
    for (const char* signal : {"TERM", "INT"}) {
        Install install("TQT");
        const fs::path pids = install.folder.path / "compiler" / "work" / "hang.pids";
        // The loop waits for a non-empty hang.pids, at most 400 times 0.05 s, which is 20 s: a
        // signal sent sooner could arrive before there is a tool to end. WATCHDOG is a string
        // literal and joins its neighbours. "wait $pid" names the process, so the shell does not
        // wait for the watchdog as well.
        const int status = install.run(
            std::string("--prepare & pid=$!; n=0; while [ ! -s compiler/work/hang.pids ] && "
                        "[ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; kill -") +
                signal + " $pid; " WATCHDOG " wait $pid",
            "FAKE_TOOLCHAIN_HANG=translator");
        // A close during start-up exits with 1, a close of the running game with 0; 137 would mean
        // that the watchdog had to kill it.
        EXPECT_EQ(status, 1) << signal << install.log();
        EXPECT_NE(install.log().find("shell: ended during start-up: a close signal"),
                  std::string::npos)
            << signal << install.log();
        std::ifstream in(pids);
        long translator = 0;
        long child = 0;
        // Both numbers must be read, because a pid left at 0 would look like an ended process and
        // pass the checks below.
        ASSERT_TRUE(in >> translator >> child) << signal;
        EXPECT_TRUE(endsWithin(translator, std::chrono::seconds(5))) << signal;
        EXPECT_TRUE(endsWithin(child, std::chrono::seconds(5))) << signal;
        EXPECT_FALSE(fs::exists(install.stamp())) << signal;
        // The watchdog's subshell has its working folder here too. It notices the end at its next
        // step of 50 ms, well within the 5 s that processesLeft() allows.
        EXPECT_TRUE(install.processesLeft().empty()) << signal;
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
    // Three exit codes packed into one: 1 * 100 for the refused second process, 1 * 10 for
    // instance 2 and 1 for the first, both closed by a signal during start-up. Had the second one
    // succeeded, the sum would be 11.
    EXPECT_EQ(status, 111) << install.log();
    const std::string log = install.log();
    EXPECT_EQ(count(log, "error: shell: instance 0 of this game is already running in this folder"),
              1u)
        << log;
    // The first process's log was not emptied by the second one.
    EXPECT_EQ(count(log, "OS: "), 1u) << log;
    // The first process did get as far as the translator, so it was holding its lock when the
    // second one came.
    EXPECT_NE(log.find("gamecode: translating"), std::string::npos) << log;
    const std::string other = readText(install.folder.path / "logs" / "game-2.log");
    EXPECT_NE(other.find("another process prepares the game code, waiting"), std::string::npos)
        << other;
    // The lock belongs to an instance, not to the folder: instance 2 only waits for the build and
    // is not refused.
    EXPECT_EQ(other.find("already running"), std::string::npos) << other;
    // Once the first one ended, the instance starts again.
    EXPECT_EQ(install.run("--prepare"), 0) << install.log();
    EXPECT_TRUE(install.processesLeft().empty());
}

} // namespace

namespace {

TEST(Programs, HangDumpsCountFromTheProcessStartAlsoDuringThePreparation) {
    Install install("TQT");
    // The loop ends when the dump's line is in the log, or after 200 times 0.05 s, which is 10 s.
    // The translator hangs for good, so only the signal brings the runtime to its end.
    const int status = install.run(
        "--prepare & pid=$!; n=0; while ! grep -q 'hang dump at 1 s' logs/game.log 2>/dev/null && "
        "[ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; kill -TERM $pid; " WATCHDOG " wait $pid",
        "FAKE_TOOLCHAIN_HANG=translator TQT_HANG_DUMP=1");
    EXPECT_EQ(status, 1);
    const std::string log = install.log();
    // The boot never came: the dump was taken while the translator ran.
    EXPECT_NE(log.find("hang: hang dump at 1 s; threads dumped to "), std::string::npos) << log;
    // With no boot line in the log, the second must have been counted from an earlier point than
    // the boot.
    EXPECT_EQ(log.find("boot: "), std::string::npos) << log;
    bool dumped = false;
    for (const auto& entry : fs::directory_iterator(install.folder.path / "CrashDumps")) {
        // One matching file is enough; the name is left open and only the reason inside it is
        // checked.
        dumped = dumped || readText(entry.path()).find("threads dumped because hang dump at 1 s") !=
                               std::string::npos;
    }
    EXPECT_TRUE(dumped);
    EXPECT_TRUE(install.processesLeft().empty());
}

} // namespace

namespace {

// A test binary's exit code and output, run with `env` in front.
std::pair<int, std::string> runTestBinary(const std::string& env, const std::string& command) {
    // Lives until the function returns, so the output is read into the result before the folder
    // goes.
    TempFolder folder;
    const fs::path output = folder.path / "output.txt";
    // Unlike runProgram, this puts the space behind `env` itself.
    const int status = std::system(
        (env + " " + binFolder().string() + "/" + command + " >'" + output.string() + "' 2>&1")
            .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(output)};
}

TEST(Programs, TestsThatNeedADisplayOrAVulkanDeviceFailWithoutOneWhenTheSuiteRequiresIt) {
    struct Case {
        // Starts with the env command, so that further assignments can simply be added behind it.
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
        // The setting becomes one more assignment of the env command, as in "env -u DISPLAY
        // BRUX_TEST_REQUIRE_ENVIRONMENT=1 <program>". With 1, a missing part must fail the binary
        // and be named in its output.
        const auto [required, required_output] =
            runTestBinary(std::string(c.without) + " BRUX_TEST_REQUIRE_ENVIRONMENT=1", c.command);
        EXPECT_NE(required, 0) << c.command << required_output;
        EXPECT_NE(required_output.find(c.missing), std::string::npos)
            << c.command << required_output;
        // With 0 the same binary must skip and exit with 0. "SKIPPED" is checked too, since a 0
        // alone would also come from tests that ran and passed.
        const auto [by_hand, by_hand_output] =
            runTestBinary(std::string(c.without) + " BRUX_TEST_REQUIRE_ENVIRONMENT=0", c.command);
        EXPECT_EQ(by_hand, 0) << c.command << by_hand_output;
        EXPECT_NE(by_hand_output.find("SKIPPED"), std::string::npos) << c.command;
    }
}

} // namespace

namespace {

TEST(Programs, ACloseSignalWhileAStartQuestionIsAskedEndsTheProcessAndItsBox) {
    const char* display = std::getenv("DISPLAY");
    // The box needs a real display, and an empty DISPLAY counts as none.
    NEEDS_ENVIRONMENT(display && *display, "display (Xvfb, DISPLAY is unset)");
    struct Case {
        // Used only to tell the cases apart in failure texts and in the printed times.
        const char* question;
        bool other_release; // default.xbe is not the release the edition expects
        const char* asked;  // the log line after which the box comes
    };
    // The release question comes first, at every start with another release; the start question
    // after a fresh build.
    const Case cases[] = {
        {"release", true, "(not the expected release)"},
        {"start", false, "gamecode: TQT.so built in"},
    };
    for (const Case& c : cases) {
        for (const char* signal : {"TERM", "INT"}) {
            Install install("TQT");
            // One more byte at the end gives the file another digest, so it is no longer the
            // expected release but is still a readable executable.
            if (c.other_release) {
                std::ofstream(install.folder.path / "assets" / "default.xbe",
                              std::ios::binary | std::ios::app)
                    << '\0';
            }
            // The box is a process of its own: the signal comes once it is there.
            const fs::path took = install.folder.path / "took.txt";
            // The text starts with "&", so the program runs without --autostart, and
            // XBE_HEADLESS=0 comes after run()'s own 1 and overrides it. The loop wants the log
            // line and a child process, since the build tools are children as well. The times are
            // in nanoseconds: 250000000 / 1000000 gives 250 ms in took.txt. The exit code is saved
            // first, because echo would replace it.
            const int status = install.run(
                std::string("& pid=$!; n=0; while ! { grep -qF '") + c.asked +
                    "' logs/game.log 2>/dev/null && pgrep -P $pid >/dev/null; } && [ $n -lt 400 "
                    "]; do sleep 0.05; n=$((n+1)); done; pgrep -P $pid > box.txt; sent=$(date "
                    "+%s%N); kill -" +
                    signal +
                    " $pid; " WATCHDOG " wait $pid; code=$?; echo $(( ($(date +%s%N) - "
                    "sent) / 1000000 )) > took.txt; exit $code",
                "XBE_HEADLESS=0");
            const std::string what = std::string(c.question) + " question, SIG" + signal;
            EXPECT_EQ(status, 1) << what << install.log();
            const std::string log = install.log();
            EXPECT_NE(log.find(c.asked), std::string::npos) << what << log;
            EXPECT_NE(log.find("shell: ended during start-up: a close signal"), std::string::npos)
                << what << log;
            // The question comes before the boot, so a close must not be taken for a yes that lets
            // the game start.
            EXPECT_EQ(log.find("boot: "), std::string::npos) << what << log;
            // The box was up as its own process; none is left behind, nor anything else.
            EXPECT_FALSE(readText(install.folder.path / "box.txt").empty()) << what;
            EXPECT_TRUE(install.processesLeft().empty()) << what;
            // The time is only printed, not checked: it depends on how busy the machine is.
            std::cout << what << ": ended " << readText(took).substr(0, readText(took).find('\n'))
                      << " ms after the signal\n";
        }
    }
}

} // namespace

namespace {

// Replaces every "{install}" with the install's folder.
std::string inInstall(std::string text, const Install& install) {
    const std::string folder = install.folder.path.string();
    // The search goes on behind the inserted folder, so a path that itself held "{install}" would
    // not be replaced again and again.
    for (size_t at = text.find("{install}"); at != std::string::npos;
         at = text.find("{install}", at + folder.size())) {
        // 9 is the length of "{install}".
        text.replace(at, 9, folder);
    }
    return text;
}

TEST(Programs, EachStartUpFailureSaysWhyAndWhereTheLogIs) {
    struct Case {
        const char* what;
        // Changes the install before the start; a nullptr makes an empty function, which the loop
        // below skips.
        std::function<void(const Install&)> prepare;
        const char* arguments;
        const char* env;
        // 1 is a failed start, 2 a refused option, and 0 the help.
        int exit_code;
        const char* message; // in the output ({install}: the install's folder)
    };
    // Shared by two cases that differ only in BRUX_LOG: the message must name the log that is
    // really in use.
    const auto damage = [](const Install& install) {
        const fs::path xbe = install.folder.path / "assets" / "default.xbe";
        std::string bytes = readText(xbe);
        bytes[1] = 'Q';
        writeText(xbe, bytes);
    };
    const Case cases[] = {
        {"damaged default.xbe", damage, "--autostart", "", 1,
         "The game failed to start: default.xbe is refused: the file does not start with XBEH. "
         "The log is {install}/logs/game.log."},
        {"damaged default.xbe, started by the launcher", damage, "--autostart",
         "BRUX_LOG={install}/session/game.log", 1,
         "The game failed to start: default.xbe is refused: the file does not start with XBEH. "
         "The log is {install}/session/game.log."},
        {"no translator",
         [](const Install& install) { fs::remove(install.folder.path / "compiler" / "xbelift"); },
         "--autostart", "", 1,
         "The game failed to start: the translator {install}/compiler/xbelift cannot be started "
         "(No such file or directory); the folder {install}/compiler must hold the translator "
         "xbelift, the compiler clang and the linker ld.lld, with the include folder. The log is "
         "{install}/logs/game.log."},
        {"no compiler",
         [](const Install& install) { fs::remove(install.folder.path / "compiler" / "clang"); },
         "--prepare", "", 1,
         "The game failed to start: the compiler {install}/compiler/clang cannot be started (No "
         "such file or directory); the folder {install}/compiler must hold the translator "
         "xbelift, the compiler clang and the linker ld.lld, with the include folder."},
        {"logs/ cannot be written",
         [](const Install& install) { writeText(install.folder.path / "logs", "a file"); },
         "--autostart", "", 1,
         "The game failed to start: the folder {install}/logs cannot be written (Not a "
         "directory). The log is not open (no log file could be written)."},
        {"the instance lock cannot be written",
         [](const Install& install) {
             // A folder takes the lock file's name. The log can still be opened in this case, so
             // the message names it, unlike in the case before.
             fs::create_directories(install.folder.path / "TQT-instance-1.lock");
         },
         "--autostart", "", 1,
         "The game failed to start: the folder {install} cannot be written (its instance lock "
         "TQT-instance-1.lock: Is a directory). The log is {install}/logs/game.log."},
        {"the hard-disk folder cannot be made",
         [](const Install& install) { writeText(install.folder.path / "hdd2", "a file"); },
         "--autostart --instance 2", "", 1,
         "The game failed to start: the folder {install}/hdd2/E cannot be made (Not a "
         "directory). The log is {install}/logs/game-2.log."},
        {"unknown option", nullptr, "--fast --autostart", "", 2,
         "TQT: unknown option --fast: the options are --autostart, --prepare, --relaunched, "
         "--instance N and --help\n"},
        {"bad instance", nullptr, "--autostart --instance 9", "", 2,
         "TQT: --instance 9 is refused: --instance N, with N a number from 0 to 8\n"},
        {"instance without its number", nullptr, "--instance", "", 2,
         "TQT: --instance needs its number: --instance N, with N a number from 0 to 8\n"},
        {"help", nullptr, "--help --autostart", "", 0,
         "Usage: TQT [--autostart] [--prepare] [--relaunched] [--instance N]\n"},
    };
    for (const Case& c : cases) {
        // A fresh install for each case, as the damage done by one would change the next.
        Install install("TQT");
        if (c.prepare) {
            c.prepare(install);
        }
        const fs::path output = install.folder.path / "output.txt";
        // The folder's name is known only now, so its place is filled in here for the environment
        // and below for the message.
        EXPECT_EQ(install.run(c.arguments, inInstall(c.env, install), output.string()), c.exit_code)
            << c.what << readText(output);
        const std::string text = readText(output);
        EXPECT_NE(text.find(inInstall(c.message, install)), std::string::npos) << c.what << "\n"
                                                                               << text;
        // Nothing booted; a refused option is one line, and nothing is written before it.
        EXPECT_EQ(text.find(" loaded at "), std::string::npos) << c.what;
        // The expected message ends in a line break, so a single one in the whole output means
        // that there is nothing but this line.
        if (c.exit_code == 2) {
            EXPECT_EQ(count(text, "\n"), 1u) << c.what;
        }
        // Options are read before anything is written: a refused one and the help leave neither a
        // log folder nor a built library.
        if (c.exit_code != 1) {
            EXPECT_FALSE(fs::exists(install.folder.path / "logs")) << c.what;
            EXPECT_FALSE(fs::exists(install.folder.path / "TQT.so")) << c.what;
        }
        EXPECT_TRUE(install.processesLeft().empty()) << c.what;
    }
}

TEST(Programs, HelpNamesEveryOption) {
    Install install("TQT", false);
    const fs::path output = install.folder.path / "output.txt";
    ASSERT_EQ(install.run("--help", "", output.string()), 0);
    const std::string text = readText(output);
    for (const char* option :
         {"--autostart", "--prepare", "--relaunched", "--instance N", "--help"}) {
        // A line break and two spaces before the option match only its own line in the list; in
        // the usage line the options stand in square brackets. The space behind it keeps a longer
        // name from matching.
        EXPECT_EQ(count(text, std::string("\n  ") + option + " "), 1u) << option << text;
    }
}

// A shell reports a process ended by a signal as 128 plus the signal's number, for example 137 for
// signal 9. The last command tests that both codes are above 128, so run() gives 0 only when both
// instances crashed. The exported crash switch holds for both.
TEST(Programs, TwoInstancesThatCrashWriteTwoReportsEachAfterTheHeader) {
    Install install("TQT");
    // Both crash at their start, at once: the same second more often than not.
    ASSERT_EQ(install.run("--instance 2 & a=$!; ./TQT --instance 3 & b=$!; wait $a; x=$?; "
                          "wait $b; y=$?; [ $x -gt 128 ] && [ $y -gt 128 ]",
                          "TQT_TEST_CRASH=fault"),
              0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install.folder.path / "CrashDumps")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Two files show that neither report replaced the other. ASSERT, because the lines below index
    // both names.
    ASSERT_EQ(names.size(), 2u);
    // ".2.dmp" has 6 characters: the instance's number stands right before the extension and keeps
    // the names apart.
    EXPECT_EQ(names[0].substr(names[0].size() - 6), ".2.dmp") << names[0];
    EXPECT_EQ(names[1].substr(names[1].size() - 6), ".3.dmp") << names[1];
    for (const char* instance : {"2", "3"}) {
        const std::string log =
            readText(install.folder.path / "logs" / (std::string("game-") + instance + ".log"));
        const size_t crash = log.find("error: crash: C0000005 at TQT+");
        // The position is the bound for the header lines below, so it has to exist first.
        ASSERT_NE(crash, std::string::npos) << log;
        for (const char* header : {"] Test Title\n", "] OS: ", "] CPU: "}) {
            // A header that is missing gives npos, the largest value, and fails this comparison as
            // well.
            EXPECT_LT(log.find(header), crash) << header << log;
        }
        // The headless form of the crash box: the report and the log.
        EXPECT_NE(log.find(inInstall("message: Test Title: The game stopped: it crashed. The "
                                     "crash report is {install}/CrashDumps/",
                                     install)),
                  std::string::npos)
            << log;
        // The message is checked in two halves, because the part of the report's name between them
        // is not known to the test.
        EXPECT_NE(
            log.find(inInstall(std::string(".") + instance +
                                   ".dmp, the log is {install}/logs/game-" + instance + ".log.",
                               install)),
            std::string::npos)
            << log;
    }
    EXPECT_TRUE(install.processesLeft().empty());
}

} // namespace
