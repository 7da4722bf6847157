/*
 * Checks what a dying process writes about itself, and the thread dump that a running one can
 * make. The crash tests run their bodies in a child process and match its error output against a
 * pattern, so the handlers they install and the thread kind they set do not reach the other tests.
 * The dump test works in the test process and follows the path named in the log to the report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "host/memory/memory.h"
#include "runtime/shell/diag.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "tests/shell/temp_folder.h"

namespace {

// A page without access: writing there faults like a wild pointer, without the undefined
// behaviour of a null one (which the sanitizer build stops before the fault).
volatile int* Nowhere() {
    // The static makes one reservation for the process, and later calls return the same address.
    static uint8_t* const page = host::memory::Reserve(0x1000);
    return reinterpret_cast<volatile int*>(page);
}

TEST(Diagnostics, FaultGivesTheCrashLine) {
    // The thread kind is set before the fault because the end of the crash line comes from it. The
    // tests that set no kind expect "on a host thread".
    EXPECT_DEATH(
        {
            diag::SetThreadKind(diag::ThreadKind::Game);
            diag::InstallCrashHandlers();
            *Nowhere() = 1;
        },
        R"(crash: C0000005 at shell_test\+[0-9A-F]+ on a game thread)");
}

TEST(Diagnostics, FirstHandlerInTheChainSeesTheFaultFirst) {
    EXPECT_DEATH(
        {
            diag::InstallCrashHandlers();
            diag::AddFaultHandler(
                [](const host::signals::Fault& fault) {
                    logMessage(4, "first handler saw signal %d, write %d", fault.signal,
                               fault.write ? 1 : 0);
                    // False passes the fault on, so the crash line must still follow this
                    // handler's own line.
                    return false;
                },
                host::signals::Position::First);
            *Nowhere() = 1;
        },
        "first handler saw signal 11, write 1(.|\n)*crash: C0000005");
}

TEST(Diagnostics, AbortGivesTheAbortLine) {
    EXPECT_DEATH(
        {
            diag::InstallCrashHandlers();
            std::abort();
        },
        "crash: abort at .* on a host thread");
}

TEST(Diagnostics, UncaughtExceptionGivesTheAbortLine) {
    // Nothing catches the exception inside the thread, so it ends in std::terminate and join does
    // not return. The crash line carries the exception's text.
    EXPECT_DEATH(
        {
            diag::InstallCrashHandlers();
            std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
        },
        R"(crash: abort at std::terminate \(nobody caught this\))");
}

TEST(Diagnostics, FatalErrorLogsAndExitsWith3) {
    EXPECT_EXIT(fatalError("Something broke.", "a test"), ::testing::ExitedWithCode(3),
                "crash: fatal at a test on a host thread");
}

TEST(Diagnostics, SymbolizeNamesModuleAndSymbol) {
    char text[256];
    diag::SymbolizeLocked(reinterpret_cast<const void*>(&logMessage), text, sizeof text);
    EXPECT_NE(std::string(text).find("shell_test!"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("logMessage"), std::string::npos) << text;
}

} // namespace

namespace {

TEST(Diagnostics, ThreadDumpListsRegisteredThreadsWithTheirStacks) {
    // `registered` holds the dump back until the worker is listed, and `stop` keeps the worker
    // alive while its stack is taken.
    std::atomic<bool> registered{false};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        diag::RegisterThread("dump worker", nullptr);
        registered = true;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        diag::UnregisterThread();
    });
    while (!registered) {
        std::this_thread::yield();
    }
    TempFolder folder;
    ASSERT_TRUE(openLog(folder.path, "dump", false));
    diag::DumpThreadsBecause("a test asked");
    stop = true;
    worker.join();
    const std::string log = readText(folder.path / "dump.log");
    const size_t at = log.find("threads dumped to ");
    ASSERT_NE(at, std::string::npos) << log;
    // 18 is the length of "threads dumped to "; what follows, up to the line's end, is the path of
    // the report.
    std::string report = log.substr(at + 18);
    report = report.substr(0, report.find('\n'));
    const std::string text = readText(report);
    // The report lies outside the temporary folder, so it is removed here, before the checks that
    // could fail.
    std::filesystem::remove(report);
    EXPECT_NE(text.find("threads dumped because a test asked"), std::string::npos);
    EXPECT_NE(text.find("\"dump worker\""), std::string::npos) << text;
    EXPECT_NE(text.find("  #00 "), std::string::npos) << text;
    EXPECT_NE(report.find("/CrashDumps/TQT."), std::string::npos) << report;
}

} // namespace
