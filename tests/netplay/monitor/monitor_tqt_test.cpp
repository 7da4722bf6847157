// A monitor client drives a running TQT: pause, step, memory reads and writes, a guest call, a
// dump, pads, waits, and a client whose first line is an HTTP request.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "host/winsock/winsock.h"
#include "tests/fixtures/title/tqt_install.h"

namespace {

using namespace std::chrono_literals;
namespace ws = host::winsock;
using Clock = std::chrono::steady_clock;

// Listening on port 0 lets the system pick a free port. The socket is closed again so that the
// game can listen there itself.
uint16_t freeTcpPort() {
    int error = 0;
    const ws::Socket socket = ws::ListenTcp({ws::LOOPBACK, 0}, 1, error);
    ws::Address local;
    ws::LocalAddress(socket, local);
    ws::Close(socket);
    return local.port;
}

// A line reader over a socket that does not block. Received bytes gather in buffer_, and line()
// hands them out one reply at a time, so whatever follows a line feed waits for the next call.
class Client {
public:
    // Connects, retrying while the game boots; false after `limit`.
    bool connect(uint16_t port, std::chrono::seconds limit) {
        const auto give_up = Clock::now() + limit;
        while (Clock::now() < give_up) {
            int error = 0;
            socket_ = ws::ConnectTcp({ws::LOOPBACK, port}, error);
            // Polls the pending connection for about half a second: 500 tries, 1 ms apart. 0 means
            // connected, WSAEWOULDBLOCK means still under way, and any other result ends this
            // attempt.
            for (int i = 0; i < 500 && socket_ != ws::NO_SOCKET; ++i) {
                const int result = ws::ConnectResult(socket_);
                if (result == 0) {
                    return true;
                }
                if (result != ws::WSAEWOULDBLOCK) {
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            // Each attempt uses a new socket. The member is reset so that the destructor does not
            // close the old one a second time.
            ws::Close(socket_);
            socket_ = ws::NO_SOCKET;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    ~Client() { ws::Close(socket_); }

    // For short commands, whose result is not looked at. sendSome hands back the count and the
    // error, for data the socket may take only in part.
    void send(const std::string& text) {
        int error = 0;
        ws::Send(socket_, text.data(), text.size(), error);
    }
    long sendSome(const char* bytes, size_t size, int& error) {
        return ws::Send(socket_, bytes, size, error);
    }
    // Takes what waits without blocking; true when a whole reply line or the close came.
    bool replied() {
        char block[4096];
        int error = 0;
        const long n = ws::Receive(socket_, block, sizeof block, error);
        if (n > 0) {
            buffer_.append(block, static_cast<size_t>(n));
        }
        // True also when the peer has closed (0 bytes) or the socket has failed. WSAEWOULDBLOCK
        // only means that nothing has come yet. The bytes taken stay in buffer_, where line()
        // finds them.
        return buffer_.find('\n') != std::string::npos || n == 0 ||
               (n < 0 && error != ws::WSAEWOULDBLOCK);
    }
    // The next reply line, or "(closed)" / "(nothing)".
    std::string line(std::chrono::seconds limit = 40s) {
        const auto give_up = Clock::now() + limit;
        while (Clock::now() < give_up) {
            // The buffer is searched before the socket is read, so two replies that came together
            // are handed out one by one, and a reply that came just before a close is not lost.
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string reply = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return reply;
            }
            char block[70000];
            int error = 0;
            const long n = ws::Receive(socket_, block, sizeof block, error);
            // Text that had come without its line feed is not returned in this case.
            if (n == 0 || (n < 0 && error != ws::WSAEWOULDBLOCK)) {
                return "(closed)";
            }
            if (n > 0) {
                buffer_.append(block, static_cast<size_t>(n));
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return "(nothing)";
    }
    // Pairs one command with one reply. A reply left unread from an earlier send() would be taken
    // for the answer to this one.
    std::string ask(const std::string& command) {
        send(command + "\n");
        return line();
    }

private:
    ws::Socket socket_ = ws::NO_SOCKET;
    std::string buffer_;
};

// The resident set of a process in KiB, 0 when it cannot be read.
uint64_t residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests only the start of the line. stoull then skips the blanks
        // before the number and stops at the unit behind it.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

// Gives 0 for any other reply, so the caller can check for 0 as a failure. "ok parked at 57" gives
// 57.
uint64_t parkedAt(const std::string& reply) {
    const std::string prefix = "ok parked at ";
    return reply.rfind(prefix, 0) == 0 ? std::stoull(reply.substr(prefix.size())) : 0;
}

TEST(MonitorWithTqt, AClientPausesStepsReadsCallsAndDumps) {
    TqtInstall install;
    const uint16_t port = freeTcpPort();
    const auto command = install.folder.path / "cmd.txt";
    // The launcher link keeps the title in its menu until told to quit.
    const pid_t pid = install.spawn(
        "TQT_MONITOR=" + std::to_string(port) + " BRUX_NET=1 BRUX_CMD='" + command.string() +
        "' BRUX_STATUS='" + (install.folder.path / "status.txt").string() + "' TQT_TITLE_MATCH=90");
    ASSERT_NE(pid, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            // Runs on every way out of the test, a failed ASSERT included, so no game is left
            // behind. The check matters once pid is set to 0, because kill with 0 would signal the
            // test's own process group.
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    {
        // In a scope of its own, so this connection is gone before the next client comes. The
        // command after the request's headers must get no answer: the connection closes without a
        // reply line.
        Client web;
        ASSERT_TRUE(web.connect(port, 60s)) << install.log();
        web.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nframe\n");
        EXPECT_EQ(web.line(10s), "(closed)");
    }

    Client client;
    ASSERT_TRUE(client.connect(port, 10s));
    // The guest may still be booting.
    std::string frame = client.ask("frame");
    // The monitor already listens while the guest boots, so the question is repeated for up to 30
    // s, 600 times 50 ms. Any other answer ends the loop.
    for (int i = 0; i < 600 && frame == "error the guest is not up yet"; ++i) {
        std::this_thread::sleep_for(50ms);
        frame = client.ask("frame");
    }
    ASSERT_EQ(frame.rfind("frame ", 0), 0u) << frame;
    EXPECT_EQ(client.ask("step 2"), "error not paused");

    const std::string paused = client.ask("pause");
    const uint64_t parked = parkedAt(paused);
    ASSERT_NE(parked, 0u) << paused;
    EXPECT_EQ(client.ask("pause"), paused) << "parked already: the same frame";
    // Stepping counts from the parked frame: 3 steps from 100 would park at 103. A step of 0 stays
    // there, and the frame command agrees.
    EXPECT_EQ(client.ask("step 3"), "ok parked at " + std::to_string(parked + 3));
    EXPECT_EQ(client.ask("step 0"), "ok parked at " + std::to_string(parked + 3));
    EXPECT_EQ(client.ask("frame"), "frame " + std::to_string(parked + 3));

    // Memory: the title's mode word (its menu), a write read back, the refusals.
    EXPECT_EQ(client.ask("r 0x34000 4"), "ok 01000000");
    EXPECT_EQ(client.ask("r 0x34000 0"), "ok ");
    EXPECT_EQ(client.ask("w32 0x34F00 0x12345678"), "ok");
    // r prints bytes in memory order and r32 prints whole words, so the word written as 0x12345678
    // reads back in that same order of digits.
    EXPECT_EQ(client.ask("r32 0x34F00 2"), "ok 12345678 00000000");
    EXPECT_EQ(client.ask("w 0x34F04 0a0b0c"), "ok");
    EXPECT_EQ(client.ask("r 0x34F04 3"), "ok 0a0b0c");
    // Three digits make one and a half bytes, so the write is refused.
    EXPECT_EQ(client.ask("w 0x34F04 abc"), "error bad write");
    EXPECT_EQ(client.ask("wf 0x34F08 1.5"), "ok");
    EXPECT_EQ(client.ask("rf 0x34F08"), "ok 1.5");
    // A count of 0 answers a bare "ok" here, while r with 0 leaves a blank behind it.
    EXPECT_EQ(client.ask("rf 0x34F08 0"), "ok");
    // An address without committed memory gives an error reply, and the game has to live on to
    // answer the next command.
    EXPECT_EQ(client.ask("r 0x100 4"), "error not committed");
    EXPECT_EQ(client.ask("w32 0x100 1"), "error not committed");

    // A guest call runs on the parked main loop: the title's ADD.
    EXPECT_EQ(client.ask("call 0x11010 2 3"), "ok 00000005");

    // The range is a single byte, from 0x34000 to 0x34001, and the dump widens it to the whole
    // page of 4096 bytes.
    EXPECT_EQ(client.ask("dump page.dmp 0x34000 0x34001"), "ok 1 ranges 4096 bytes");
    std::ifstream in(install.folder.path / "logs" / "page.dmp", std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 8 bytes of magic, then the range's address and length with 4 bytes each, then the page.
    ASSERT_EQ(dump.size(), 8u + 8u + 4096u);
    // The length is given because the magic ends in a zero byte, at which a plain C string would
    // stop.
    EXPECT_EQ(dump.substr(0, 8), std::string("TQDUMP1\0", 8));
    uint32_t address = 0, length = 0;
    std::memcpy(&address, dump.data() + 8, 4);
    std::memcpy(&length, dump.data() + 12, 4);
    EXPECT_EQ(address, 0x34000u);
    EXPECT_EQ(length, 4096u);
    // The contents begin at byte 16, so 16 + 0xF00 is guest address 0x34F00, written with w32
    // above. In memory its lowest byte comes first.
    EXPECT_EQ(dump.substr(16 + 0xF00, 4), "\x78\x56\x34\x12");
    EXPECT_EQ(client.ask("dump ../escape.dmp"), "error cannot open ../escape.dmp");
    EXPECT_EQ(client.ask("dump /tmp/escape.dmp 0 4096"), "error cannot open /tmp/escape.dmp");

    EXPECT_EQ(client.ask("pad 0 A+B"), "ok");
    // Button names keep their case: A is known and a is not.
    EXPECT_EQ(client.ask("pad 0 a"), "error unknown button in a");
    EXPECT_EQ(client.ask("pad 7 A"), "ok");
    EXPECT_EQ(client.ask("bogus 1"), "error unknown command bogus");
    // Without its count, step is answered like an unknown command.
    EXPECT_EQ(client.ask("step"), "error unknown command step");
    EXPECT_EQ(client.ask(""), "error empty");

    EXPECT_EQ(client.ask("resume"), "ok");
    const std::string waited = client.ask("wait 3");
    ASSERT_EQ(waited.rfind("ok frame ", 0), 0u) << waited;
    // The game was parked at parked + 3 and then ran at least 3 frames more, hence parked + 6. The
    // number begins at character 9, right after "ok frame ".
    EXPECT_GE(std::stoull(waited.substr(9)), parked + 6);

    // Two lines in one segment get two replies; lines after a quit none.
    client.send("frame\r\nr 0x34000 1\n");
    EXPECT_EQ(client.line().rfind("frame ", 0), 0u);
    EXPECT_EQ(client.line(), "ok 01");
    // quit ends this connection only. The game itself is ended below, through the command file.
    client.send("quit\nframe\n");
    EXPECT_EQ(client.line(), "ok bye");
    EXPECT_EQ(client.line(10s), "(closed)");

    // Written beside and moved in, as the launcher does: the runtime takes a command the moment
    // it lands, so one written in place could be taken empty.
    const std::filesystem::path temporary = command.string() + ".new";
    // The stream is a temporary object and closes at the end of this statement, so the file is
    // complete before the rename.
    std::ofstream(temporary, std::ios::binary) << "quit\n";
    std::filesystem::rename(temporary, command);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
        // WNOHANG returns at once while the game still runs, which makes this a wait of at most 30
        // s instead of an endless one.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
    if (ended) {
        reaper.pid = 0; // reaped already
    }
}

TEST(MonitorWithTqt, AClientSendingFiftyMebibytesWithoutALineFeedIsClosedAndMemoryStaysFlat) {
    TqtInstall install;
    const uint16_t port = freeTcpPort();
    const auto command = install.folder.path / "cmd.txt";
    const pid_t pid = install.spawn(
        "TQT_MONITOR=" + std::to_string(port) + " BRUX_NET=1 BRUX_CMD='" + command.string() +
        "' BRUX_STATUS='" + (install.folder.path / "status.txt").string() + "'");
    ASSERT_NE(pid, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    {
        Client first;
        ASSERT_TRUE(first.connect(port, 60s)) << install.log();
        std::string frame = first.ask("frame");
        // Waits for a real frame number, so the memory is measured after the boot and not while
        // the game is still growing.
        for (int i = 0; i < 600 && frame.rfind("frame ", 0) != 0; ++i) {
            std::this_thread::sleep_for(50ms);
            frame = first.ask("frame");
        }
        ASSERT_EQ(frame.rfind("frame ", 0), 0u) << frame;
    }
    const uint64_t before = residentKiB(pid);
    ASSERT_NE(before, 0u);
    Client flooding;
    ASSERT_TRUE(flooding.connect(port, 10s));
    // 1 MiB without a single line feed. Sent over and over, it is one endless line to the monitor.
    const std::string chunk(1 << 20, 'a');
    size_t sent = 0;
    const auto give_up = Clock::now() + 60s;
    int error = 0;
    // Ends after 50 MiB, after 60 s, or as soon as the game has answered or closed. replied()
    // keeps the answer in the buffer for the checks below.
    while (sent < (50u << 20) && Clock::now() < give_up && !flooding.replied()) {
        const long n = flooding.sendSome(chunk.data(), chunk.size(), error);
        if (n < 0 && error != ws::WSAEWOULDBLOCK) {
            break; // closed by the game
        }
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else {
            // The socket takes nothing at the moment, so the loop gives the game a moment to read
            // on.
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(flooding.line(10s), "error line too long");
    EXPECT_EQ(flooding.line(10s), "(closed)");
    const uint64_t after = residentKiB(pid);
    // 16 * 1024 KiB are 16 MiB of slack, well under the 50 MiB on offer, so a game that stored the
    // whole line would fail here.
    EXPECT_LT(after, before + 16 * 1024) << before << " KiB before, " << after << " after";
    // The next client is served as before.
    Client next;
    ASSERT_TRUE(next.connect(port, 10s));
    EXPECT_EQ(next.ask("frame").rfind("frame ", 0), 0u);
    EXPECT_NE(install.log().find("monitor: a client sent more than 65536 bytes without a line "
                                 "feed, closed"),
              std::string::npos)
        << install.log();
}

} // namespace
