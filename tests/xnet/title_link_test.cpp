// Two instances of the test title (2 and 3) on one PC find each other by broadcast and talk by
// unicast through the network library, then complete and cancel overlapped receives.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "tests/fixtures/title/tqt_install.h"

namespace {

// Blocks until the title ends. Its output is thrown away, so the exit code and the log are all
// that remain; a title still running after 60 seconds is stopped, and `timeout` then gives 124.
int runInstance(const TqtInstall& install, uint32_t instance, uint32_t port) {
    const std::string command =
        "cd '" + install.folder.path.string() +
        "' && XBE_HEADLESS=1 SDL_AUDIODRIVER=dummy TQT_TITLE_NETWORK=" + std::to_string(port) +
        " timeout 60 ./TQT --autostart --instance " + std::to_string(instance) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string instanceLog(const TqtInstall& install, uint32_t instance) {
    return readFileText(install.folder.path / "logs" /
                        ("game-" + std::to_string(instance) + ".log"));
}

TEST(XnetTitle, TwoInstancesFindEachOtherByBroadcastAndTalkByUnicast) {
    TqtInstall install;
    // Both instances get this number, while test processes running side by side usually get
    // different ones. It lies between 20000 and 39999: process 45123 gives 20000 + 5123 = 25123.
    const uint32_t port = 20000 + static_cast<uint32_t>(getpid()) % 20000;
    int results[2] = {-1, -1};
    // The two have to run at the same time to find each other, and each call blocks, so one needs
    // its own thread. The results are read only after the join.
    std::thread second([&] { results[1] = runInstance(install, 3, port); });
    results[0] = runInstance(install, 2, port);
    second.join();
    for (const uint32_t instance : {2u, 3u}) {
        const std::string log = instanceLog(install, instance);
        const std::string other = instance == 2 ? "127.0.0.3" : "127.0.0.2";
        EXPECT_EQ(results[instance - 2], 0) << log;
        EXPECT_NE(log.find("dbg: title: linked with " + other + "\n"), std::string::npos) << log;
        for (const char* step : {"system link", "overlapped receives", "socket closed"}) {
            EXPECT_NE(log.find(std::string("dbg: title: ") + step + " ok\n"), std::string::npos)
                << instance << ": " << step << "\n"
                << log;
        }
        EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: title: done"), std::string::npos) << log;
    }
}

} // namespace
