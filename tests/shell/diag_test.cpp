#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "runtime/shell/diag.h"
#include "runtime/shell/fatal.h"
#include "runtime/shell/log.h"
#include "tests/shell/temp_folder.h"

namespace {

volatile int* nowhere = nullptr;

TEST(Diagnostics, FaultGivesTheCrashLine) {
    EXPECT_DEATH(
        {
            diag::SetThreadKind(diag::ThreadKind::Game);
            diag::InstallCrashHandlers();
            *nowhere = 1;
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
                    return false;
                },
                host::signals::Position::First);
            *nowhere = 1;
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
