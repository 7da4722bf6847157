// Two TQT processes play the test title's match against each other over loopback, in lockstep.

#include <gtest/gtest.h>

#include <atomic>

#include "tests/fixtures/title/title_layout.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace two_games;

// Every frame of both logs agrees: the same state text, and each side's own inputs are the
// other side's remote ones. Returns the number of frames compared.
size_t expectAgreeingLogs(const std::string& first, const std::string& second) {
    const auto a = lines(first);
    const auto b = lines(second);
    // A different line count already counts as a failure, so the loop then breaks in its first
    // pass and the function returns 0. That fails the caller's expected count as well.
    EXPECT_EQ(a.size(), b.size());
    size_t compared = 0;
    for (const auto& [frame, line] : a) {
        const auto other = b.find(frame);
        if (other == b.end()) {
            ADD_FAILURE() << "frame " << frame << " only in one log";
            break;
        }
        EXPECT_EQ(line.rest, other->second.rest) << "frame " << frame;
        EXPECT_EQ(line.local, other->second.remote) << "frame " << frame;
        EXPECT_EQ(line.remote, other->second.local) << "frame " << frame;
        // HasFailure covers the whole running test, so a failure the caller recorded earlier also
        // ends the walk here. Stopping at the first disagreement avoids one failure message for
        // each later frame, and the frame that disagreed is left out of the count.
        if (::testing::Test::HasFailure()) {
            break;
        }
        ++compared;
    }
    return compared;
}

TEST(NetplayMatch, TwoGamesPlayALongMatchInLockstepOverABadNetwork) {
    Side zero, one;
    // Both processes get this same string, and each one disturbs what it sends itself, so the
    // traffic suffers in both directions.
    const std::string network =
        "TQT_NET_LAG=50 TQT_NET_JITTER=30 TQT_NET_LOSS=30 TQT_NET_DELAY=4 TQT_TITLE_MATCH=3600";
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("lockstep", 0, one.port, network)),
                      one.install.spawn(one.env("lockstep", 1, zero.port, network))};
    // An ASSERT, because everything below reads the logs as finished. A game still running would
    // have written only part of its frames.
    ASSERT_TRUE(processes.waitAll(400s)) << zero.install.log() << one.install.log();
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_NE(log.find("netplay: simulated network on what this game sends: 50 ms + up to "
                           "30 ms, 30% lost"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: match 1 in lockstep, 4 frames of delay"), std::string::npos);
        EXPECT_NE(log.find("netplay: leaving the match in sync at frame 3600: the match is over"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
    }
    const std::string first = zero.netLog();
    EXPECT_EQ(expectAgreeingLogs(first, one.netLog()), 3600u);
    // The scripted pads moved the fighters: the inputs were not all neutral.
    const auto frames = lines(first);
    // Frame 119 is the last one the intro keeps neutral, so it shows the neutral text itself.
    // Frame 3000 lies far past the intro and has to differ from that text.
    EXPECT_EQ(frames.at(119).local, "00000000 807F807F");
    EXPECT_EQ(frames.at(119).remote, "00000000 807F807F");
    EXPECT_NE(frames.at(3000).local, "00000000 807F807F");
    EXPECT_NE(frames.at(3000).remote, "00000000 807F807F");
}

TEST(NetplayMatch, APokeOnOneSideIsADesyncAtTheNextCheckFrameInBothLogs) {
    Side zero, one;
    const uint32_t spare = title::FIGHTERS + title::FIGHTER_SPARE;
    char poke[64];
    // Only side 0 gets this variable, so the two games run the same script and differ in the poked
    // word alone. 205 is the frame the detail lines below have to name.
    std::snprintf(poke, sizeof poke, "TQT_NET_TEST_POKE=205:%x:5eed", spare);
    Processes processes;
    processes.pids = {
        zero.install.spawn(zero.env("lockstep", 0, one.port,
                                    std::string(poke) + " TQT_TITLE_MATCH=400 TQT_NET_NO_INTRO=1")),
        one.install.spawn(
            one.env("lockstep", 1, zero.port, "TQT_TITLE_MATCH=400 TQT_NET_NO_INTRO=1"))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        // Exactly one report in each log, although the match is set to 400 frames: a second report
        // at a later check frame would fail here.
        EXPECT_EQ(count(log, "netplay: DESYNC at frame "), 1u) << log;
        // The poke at frame 205 is not noticed at once. The comparison at frame 210 is the first
        // to see it, and only the detail exchange leads back to 205.
        EXPECT_NE(log.find("netplay: DESYNC at frame 210 (ours "), std::string::npos) << log;
        // The detail exchange finds the frame and the piece the poke changed.
        EXPECT_NE(log.find("netplay: desync detail: the two games' states first differ at the "
                           "top of frame 205 (alike from 181)"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("netplay: differs at 205, block 0 +0000: "), std::string::npos) << log;
    }
    // Without the intro the scripted pads reach the game from the first frames on; with it (the
    // long match) frames 0 to 119 are neutral on both sides.
    const auto frames = lines(zero.netLog());
    // Looking up an absent frame with at() would throw, so the test stops here with a plain
    // failure instead.
    ASSERT_TRUE(frames.count(10));
    EXPECT_NE(frames.at(10).local, "00000000 807F807F");
    EXPECT_NE(frames.at(10).remote, "00000000 807F807F");
}

TEST(NetplayMatch, AKilledPeerEndsTheMatchAfterFifteenSeconds) {
    Side zero, one;
    Processes processes;
    processes.pids = {
        zero.install.spawn(zero.env("lockstep", 0, one.port, "TQT_TITLE_MATCH=1000000")),
        one.install.spawn(one.env("lockstep", 1, zero.port, "TQT_TITLE_MATCH=1000000"))};
    const auto started = std::chrono::steady_clock::now();
    // One line feed in the net log counts as one frame. Waiting for 300 of them puts the kill in
    // the middle of a running match and not in the meeting, and the 60 s limit keeps a match that
    // never starts from hanging the test.
    while (count(zero.netLog(), "\n") < 300 && std::chrono::steady_clock::now() < started + 60s) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(count(zero.netLog(), "\n"), 300u) << zero.install.log();
    // SIGKILL cannot be caught, so side 1 gets no chance to say goodbye and side 0 can only notice
    // the silence.
    kill(processes.pids[1], SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    const std::string ended = "netplay: leaving the match in sync at frame ";
    // The 40 s limit lies beyond the 25 s allowed below, so an end that comes too late is still
    // seen and fails with its measured time.
    while (zero.install.log().find("the other game stopped sending") == std::string::npos &&
           std::chrono::steady_clock::now() < killed + 40s) {
        std::this_thread::sleep_for(50ms);
    }
    const auto waited = std::chrono::steady_clock::now() - killed;
    const std::string log = zero.install.log();
    ASSERT_NE(log.find("the other game stopped sending"), std::string::npos) << log;
    // In lockstep the survivor waits for every frame's input, so its 15 s may have begun a
    // little before the kill: by as long as the peer was slow with its last input.
    EXPECT_GE(waited, 14s);
    EXPECT_LT(waited, 25s);
    EXPECT_EQ(count(log, ended), 1u) << log;
}

// Forwards between the two games, dropping side 0's READY datagrams of its meeting: every one
// it sends before its first inputs message.
struct ReadyDroppingRelay {
    // Each game knows only its own socket of the relay. What one game sends arrives on its socket
    // and leaves through the other, so the receiver sees it come from the address it was given as
    // its peer.
    ws::Socket toward_zero = ws::NO_SOCKET; // side 0's peer address
    ws::Socket toward_one = ws::NO_SOCKET;  // side 1's peer address
    ws::Address zero, one;
    // The three atomics are shared between the relay's thread and the test's: the destructor sets
    // the stop, and the test reads the number dropped.
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::atomic<bool> zero_started{false};
    std::thread thread;

    ReadyDroppingRelay(uint16_t zero_port, uint16_t one_port)
        : zero{ws::LOOPBACK, zero_port}, one{ws::LOOPBACK, one_port} {
        int error = 0;
        toward_zero = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        toward_one = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        // The thread starts last, because run() uses both sockets as soon as it begins.
        thread = std::thread([this] { run(); });
    }
    ~ReadyDroppingRelay() {
        stop = true;
        // Joined before the sockets are closed, so run() never works on a closed one.
        thread.join();
        ws::Close(toward_zero);
        ws::Close(toward_one);
    }
    uint16_t port(ws::Socket socket) const {
        ws::Address local;
        // The sockets were opened on port 0, which lets the system choose, so the real port has to
        // be read back from the socket.
        ws::LocalAddress(socket, local);
        return local.port;
    }
    void run() {
        uint8_t buffer[1500];
        while (!stop) {
            bool moved = false;
            int error = 0;
            ws::Address from;
            long length = ws::ReceiveFrom(toward_zero, buffer, sizeof buffer, &from, error);
            // Byte 4 holds the message type, so a datagram needs at least 5 bytes to be judged. A
            // shorter one from side 0 is not passed on.
            if (length >= 5) {
                moved = true;
                // Type 3 is an inputs message and type 2 a READY. The flag stays set once an
                // inputs message has come, so a READY before it is dropped and counted, and one
                // after it goes through.
                zero_started = zero_started || buffer[4] == 3;
                if (buffer[4] == 2 && !zero_started) {
                    ++dropped;
                } else {
                    ws::SendTo(toward_one, buffer, static_cast<size_t>(length), one, error);
                }
            }
            length = ws::ReceiveFrom(toward_one, buffer, sizeof buffer, &from, error);
            // The way back is not filtered: side 1's READY reaches side 0, whose answer is then
            // the way the nonce gets across.
            if (length > 0) {
                moved = true;
                ws::SendTo(toward_zero, buffer, static_cast<size_t>(length), zero, error);
            }
            // The thread sleeps only after a pass that moved nothing, so a burst is forwarded
            // without pauses.
            if (!moved) {
                std::this_thread::sleep_for(200us);
            }
        }
    }
};

TEST(NetplayMatch, SideOneLearnsSideZerosNonceFromTheAnswerToItsReady) {
    Side zero, one;
    // Declared before the processes and so destroyed after them: the relay goes on forwarding for
    // as long as they exist.
    ReadyDroppingRelay relay(zero.port, one.port);
    Processes processes;
    processes.pids = {zero.install.spawn(zero.env("lockstep", 0, relay.port(relay.toward_zero),
                                                  "TQT_TITLE_MATCH=600")),
                      one.install.spawn(one.env("lockstep", 1, relay.port(relay.toward_one),
                                                "TQT_TITLE_MATCH=600"))};
    ASSERT_TRUE(processes.waitAll(120s)) << zero.install.log() << one.install.log();
    // Proves that the relay really held a READY back. Without a drop the test would pass as an
    // ordinary match.
    EXPECT_GE(relay.dropped.load(), 1);
    for (const Side* side : {&zero, &one}) {
        const std::string log = side->install.log();
        EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
        EXPECT_EQ(log.find("sent no delay"), std::string::npos) << log;
        EXPECT_NE(log.find("the match is over"), std::string::npos) << log;
    }
    EXPECT_EQ(expectAgreeingLogs(zero.netLog(), one.netLog()), 600u);
}

} // namespace
