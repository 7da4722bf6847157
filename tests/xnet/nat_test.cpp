// A peer behind port translation, in network namespaces the test makes: the library's side has
// 198.51.100.1, the peer 203.0.113.2 (both public by the library's rule), joined by a veth pair.
// The peer's namespace rewrites the source port of its datagrams (7000 -> 7100) and, as a NAT
// does, drops datagrams to its real port that do not answer its own. Nothing leaves the
// namespaces.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* LAYER_ADDRESS = "198.51.100.1";
constexpr const char* PEER_ADDRESS = "203.0.113.2";
constexpr int GAME_PORT = 7000;
constexpr int TRANSLATED_PORT = 7100;

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Namespaces {
    std::string layer = "bxl" + std::to_string(getpid());
    std::string peer = "bxp" + std::to_string(getpid());
    bool made = false;

    Namespaces() {
        const std::string script =
            "set -e; ip netns add " + layer + "; ip netns add " + peer + "; ip link add name " +
            layer + " netns " + layer + " type veth peer name " + peer + " netns " + peer +
            "; ip -n " + layer + " addr add " + LAYER_ADDRESS + "/24 dev " + layer + "; ip -n " +
            peer + " addr add " + PEER_ADDRESS + "/24 dev " + peer + "; for n in " + layer + " " +
            peer + "; do ip -n $n link set lo up; ip -n $n link set $n up; done; ip -n " + layer +
            " route add default dev " + layer + "; ip -n " + peer +
            " route add 198.51.100.0/24 dev " + peer + "; printf '%s\\n' 'table ip brux_nat {' " +
            "'chain out { type nat hook postrouting priority 100; udp sport " +
            std::to_string(GAME_PORT) + " snat to " + PEER_ADDRESS + ":" +
            std::to_string(TRANSLATED_PORT) + "; }' " +
            "'chain in { type filter hook input priority 0; udp dport " +
            std::to_string(GAME_PORT) + " ct state new drop; }' '}' | ip netns exec " + peer +
            " nft -f -";
        made = run("(" + script + ") >/dev/null 2>&1") == 0;
    }
    ~Namespaces() {
        run("ip netns del " + layer + " >/dev/null 2>&1; ip netns del " + peer +
            " >/dev/null 2>&1");
    }
};

std::string sideProgram() {
    return std::string(std::getenv("BRUX_TEST_BIN")) + "/xnet_nat_side";
}

// Entering a network namespace needs a mount namespace too, which a chroot cannot give. Probed
// with unshare, so nothing is mounted where it fails.
bool mountNamespaceUsable() {
    return run("unshare -m true 2>/dev/null") == 0;
}

TEST(XnetNat, APeerBehindPortTranslationIsAnsweredAtItsRealPort) {
    if (geteuid() != 0 || run("ip netns list >/dev/null 2>&1") != 0 ||
        run("command -v nft >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "network namespaces need root, ip and nft";
    }
    if (!mountNamespaceUsable()) {
        GTEST_SKIP() << "network namespaces cannot be entered here (no mount namespace)";
    }
    Namespaces spaces;
    ASSERT_TRUE(spaces.made) << "the namespaces could not be made";

    const pid_t peer = fork();
    if (peer == 0) {
        const std::string port = std::to_string(GAME_PORT);
        execlp("ip", "ip", "netns", "exec", spaces.peer.c_str(), sideProgram().c_str(), "peer",
               LAYER_ADDRESS, port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(peer, 0);
    const int layer = run("timeout 40 ip netns exec " + spaces.layer + " " + sideProgram() +
                          " layer " + std::to_string(GAME_PORT));
    EXPECT_EQ(layer, 0) << "the library's side (its reason is on standard error)";
    int status = 0;
    for (int i = 0; i < 400 && waitpid(peer, &status, WNOHANG) == 0; ++i) {
        usleep(100000);
    }
    if (waitpid(peer, &status, WNOHANG) == 0) {
        kill(peer, SIGKILL);
        waitpid(peer, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the peer got both answers at its translated port";
}

// In a mount namespace of its own, a hosts file with a name of twelve addresses and the join
// peer's name over /etc/hosts.
TEST(XnetHosts, ANameOfTwelveAddressesGivesTheFirstEightAndTheJoinNameIsTrimmed) {
    if (geteuid() != 0 || run("command -v unshare >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "a private /etc/hosts needs root and unshare";
    }
    if (!mountNamespaceUsable()) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    const std::string hosts = "/tmp/brux-xnet-hosts-" + std::to_string(getpid());
    {
        std::ofstream file(hosts);
        for (int i = 1; i <= 12; ++i) {
            file << "198.51.100." << i << " many.brux.test\n";
        }
        file << "203.0.113.9 joinpeer.brux.test\n";
    }
    const int result = run("unshare -m sh -c 'mount --bind " + hosts + " /etc/hosts && exec " +
                           sideProgram() + " lookup'");
    std::remove(hosts.c_str());
    EXPECT_EQ(result, 0) << "the lookup side (its reason is on standard error)";
}

} // namespace
