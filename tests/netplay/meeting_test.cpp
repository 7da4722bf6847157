// The meeting against a peer played by the test: the delay both games play with and the seed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/clock/clock.h"
#include "host/winsock/winsock.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"
#include "runtime/training/edition_info.h"
#include "tests/fixtures/title/title_layout.h"

namespace {

using namespace std::chrono_literals;
namespace ws = host::winsock;
using namespace netplay;

// Sends its READY every 5 ms until stopped, as a peer at the meeting point does.
struct MeetingPeer {
    // The socket is bound in the constructor, so the port is known before start() is called. A
    // peer that is never started still has a real address to which a game can send.
    ws::Socket socket = ws::NO_SOCKET;
    ws::Address address;
    std::atomic<bool> stop{false};
    std::thread thread;
    MeetingPeer() {
        int error = 0;
        socket = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        ws::LocalAddress(socket, address);
    }
    void start(uint16_t to, uint8_t side, int32_t delay, uint32_t nonce) {
        // The arguments are captured by copy, because the thread runs on after start() has
        // returned.
        thread = std::thread([=, this] {
            KeyPair keys;
            MakeKeyPair(keys);
            Message ready;
            BuildReady(ready, side, 0, {nonce, {600, 1}, delay, delay >= 0, keys.public_value});
            if (delay < 0) {
                ready.length -= 1; // an older game: no delay byte and no public value
            }
            // The same READY is sent again and again because UDP promises no delivery, and the
            // game may begin to listen only after the first one.
            while (!stop) {
                int error = 0;
                ws::SendTo(socket, ready.data, static_cast<size_t>(ready.length),
                           {ws::LOOPBACK, to}, error);
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~MeetingPeer() {
        stop = true;
        // A silent peer never started its thread, and joining a thread that does not run would
        // throw.
        if (thread.joinable()) {
            thread.join();
        }
        ws::Close(socket);
    }
};

TEST(Meeting, BothGamesPlayTheLargerDelayCappedAtEightAndSideZerosNonce) {
    // No title boots in this process, so the test commits the guest memory itself before the
    // meeting and the checks below use it.
    memory::Commit(title::MATCH, 0x1000, 0x04);
    memory::Commit(title::LOCAL_PAD, 0x1000, 0x04);
    struct Case {
        int side;
        int own_delay;
        int peer_delay;
        int agreed;
    };
    // In the first case the larger of 2 and 4 is 4. In the second 10 is the larger and is cut to
    // 8, with this game as side 1. In the third this game's own 5 wins over the peer's 3.
    const Case cases[] = {{0, 2, 4, 4}, {1, 2, 10, 8}, {0, 5, 3, 5}};
    for (const Case& c : cases) {
        MeetingPeer peer;
        int error = 0;
        // Opening on port 0 makes the system pick a free port. The probe is closed again so that
        // the session can bind that port itself.
        const ws::Socket probe = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        ws::Address local;
        ws::LocalAddress(probe, local);
        ws::Close(probe);
        Config config;
        config.local_port = local.port;
        config.peer = "127.0.0.1:" + std::to_string(peer.address.port);
        config.side = c.side;
        config.delay = c.own_delay;
        config.rollback = 0;
        SetConfig(config);
        // The state is checked only after TakeConfig, which takes up what SetConfig handed over.
        // The tests below call the two in the same order.
        TakeConfig();
        ASSERT_EQ(State(), STATE_CONFIGURED);
        // The peer plays the opposite side, 1 - c.side. It has to be sending before MeetPeer is
        // called, because that call holds this thread until the meeting ends.
        peer.start(local.port, static_cast<uint8_t>(1 - c.side), c.peer_delay, 0x0BAD0001);
        guest::Write(title::INPUT_RECORDS + 8, 0x55u); // the meeting leaves both ports neutral
        X86Context context;
        MeetPeer(context);
        const Session& s = session();
        EXPECT_TRUE(s.meeting.done) << c.own_delay << " " << c.peer_delay;
        EXPECT_EQ(s.delay, c.agreed) << c.own_delay << " " << c.peer_delay;
        // The seed is side 0's nonce: this game's own in the first and third case, and the peer's
        // 0x0BAD0001 in the second, where this game is side 1.
        EXPECT_EQ(s.meeting.seed, c.side == 0 ? s.meeting.own_nonce : 0x0BAD0001u);
        // The lowest bit is set, so a nonce can never be zero.
        EXPECT_EQ(s.meeting.own_nonce & 1, 1u);
        // The agreed seed must also have reached the guest's memory, since the title draws its
        // random numbers from there and not from the session.
        EXPECT_EQ(guest::ReadOr<uint32_t>(title::RANDOM_SEED), s.meeting.seed);
        EXPECT_EQ(guest::ReadOr<uint32_t>(title::INPUT_RECORDS + 8), 0u);
        EXPECT_EQ(guest::ReadOr<uint32_t>(title::INPUT_RECORDS + 16), NEUTRAL_STICKS);
        EXPECT_FALSE(IsWaiting());
        // Stop only ends the session and the TakeConfig after it closes it, so the next case
        // starts from STATE_OFF.
        Stop();
        TakeConfig();
    }
}

} // namespace

namespace {

// A free UDP port on loopback.
uint16_t freeUdpPort() {
    int error = 0;
    const ws::Socket probe = ws::OpenUdp({ws::LOOPBACK, 0}, error);
    ws::Address local;
    ws::LocalAddress(probe, local);
    ws::Close(probe);
    return local.port;
}

// Every logged text while it lives.
struct Lines {
    // Log texts can come from other threads than the test's, so both the sink and count() take the
    // lock.
    std::mutex lock;
    std::vector<std::string> texts;
    Lines() {
        setLogSink([this](int, std::string_view text) {
            std::lock_guard guard(lock);
            // The view is copied into a string of its own, because it need not stay valid after
            // the sink returns.
            texts.emplace_back(text);
        });
    }
    // The sink holds a pointer to this object, so it has to be removed before the object goes.
    ~Lines() { setLogSink(nullptr); }
    size_t count(const std::string& part) {
        std::lock_guard guard(lock);
        size_t found = 0;
        for (const std::string& text : texts) {
            // Adds 1 for a text that holds the part, however often it occurs in that text.
            found += text.find(part) != std::string::npos;
        }
        return found;
    }
};

TEST(Meeting, ASecretOfAnyOtherFormThanThirtyTwoToOneHundredTwentyEightHexDigitsIsRefused) {
    const std::string variable = std::string(editionInfo().tag) + "_NET_SECRET";
    struct Case {
        const char* what;
        std::string secret;
        bool taken;
    };
    // Each refused case breaks one rule only. 30 and 130 are even counts just outside the range,
    // and 33 is inside it but odd. The 31 digits plus "g" and the 16 + 1 + 15 characters with a
    // blank both come to 32, so only the foreign character is wrong.
    const Case cases[] = {
        {"32 digits", std::string(32, 'a'), true},
        {"128 digits, both cases", std::string(64, 'F') + std::string(64, '0'), true},
        {"30 digits", std::string(30, 'a'), false},
        {"130 digits", std::string(130, '1'), false},
        {"an odd count", std::string(33, 'a'), false},
        {"not hex", std::string(31, 'a') + "g", false},
        {"blanks", std::string(16, 'a') + " " + std::string(15, 'a'), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        // Set by hand, as a match started without the launcher gets it.
        setenv(variable.c_str(), c.secret.c_str(), 1);
        Config config;
        SecretFromEnvironment(config);
        // Removed at once, so that neither the next case nor the part after the loop finds the
        // variable still set.
        unsetenv(variable.c_str());
        // The source is noted even for a secret that is refused later. An empty variable therefore
        // counts as a secret of bad form and not as having none.
        EXPECT_EQ(config.secret_source, variable) << c.what;
        config.local_port = freeUdpPort();
        config.peer = "127.0.0.1:9";
        // A new collector for each case, in place before SetConfig, so the counts start at zero
        // and take in every line about the secret.
        Lines lines;
        SetConfig(config);
        TakeConfig();
        // A bad secret leaves the session off. It must not fall back to a meeting without
        // authentication, which is also why the line announcing one is expected zero times below.
        EXPECT_EQ(State(), c.taken ? STATE_CONFIGURED : STATE_OFF) << c.what;
        EXPECT_EQ(session().meeting.Authenticated(), c.taken) << c.what;
        EXPECT_EQ(lines.count("netplay: the meeting secret of " + variable +
                              " is not 32 to 128 hex digits, the match is not started"),
                  c.taken ? 0u : 1u)
            << c.what;
        EXPECT_EQ(lines.count("the meeting is not authenticated"), 0u) << c.what;
        // An empty part would be found in every text, so the check has a meaning only for a secret
        // with characters in it.
        if (!c.secret.empty()) {
            EXPECT_EQ(lines.count(c.secret), 0u) << c.what << ": the value stays out of the log";
        }
        Stop();
        TakeConfig();
    }
    // Without one the meeting goes as before, with one line that says so.
    Config config;
    SecretFromEnvironment(config);
    EXPECT_TRUE(config.secret_source.empty());
    config.local_port = freeUdpPort();
    config.peer = "127.0.0.1:9";
    Lines lines;
    SetConfig(config);
    TakeConfig();
    EXPECT_EQ(State(), STATE_CONFIGURED);
    EXPECT_EQ(lines.count("netplay: no meeting secret: the meeting is not authenticated"), 1u);
    Stop();
    TakeConfig();
}

TEST(Meeting, APeerThatNeverComesEndsTheMeetingAfterSixtySecondsOfTheHostClock) {
    memory::Commit(title::MATCH, 0x1000, 0x04);
    memory::Commit(title::LOCAL_PAD, 0x1000, 0x04);
    MeetingPeer silent; // never sends
    Config config;
    config.local_port = freeUdpPort();
    config.peer = "127.0.0.1:" + std::to_string(silent.address.port);
    config.rollback = 0;
    SetConfig(config);
    TakeConfig();
    // The sixty seconds are measured on a clock the test installs. It goes in before the first
    // reading and comes out after the second, so both readings belong to the same clock.
    host::clock::InstallManualClock();
    const uint64_t start = host::clock::SteadyNs();
    Lines lines;
    X86Context context;
    MeetPeer(context);
    const uint64_t waited = host::clock::SteadyNs() - start;
    host::clock::RemoveManualClock();
    // Sixty seconds in nanoseconds, with less than one second allowed on top for the last step of
    // the wait.
    EXPECT_GT(waited, 60'000'000'000u);
    EXPECT_LT(waited, 61'000'000'000u);
    EXPECT_EQ(lines.count("netplay: the other game never reached the match, playing on alone"), 1u);
    for (const int seconds : {10, 20, 30, 40, 50, 60}) {
        EXPECT_EQ(lines.count("netplay: " + std::to_string(seconds) +
                              " s at the meeting point, the other game not there yet"),
                  1u)
            << seconds;
    }
    // The session ended by itself here, since no Stop was called. The phase is back at configured
    // and the meeting was not completed.
    EXPECT_EQ(State(), STATE_ENDED);
    EXPECT_EQ(session().phase, PHASE_CONFIGURED);
    EXPECT_FALSE(session().meeting.done);
    TakeConfig();
}

// The message with the tag of `key`, as the peer sends it after READY.
Message tagged(Message message, const DatagramKey& key) {
    // The tag is written directly behind the message and covers exactly the bytes before it, so
    // the length may grow only afterwards. The message is a copy, so the caller's stays without a
    // tag.
    MakeTag(key, message.data, static_cast<size_t>(message.length), message.data + message.length);
    message.length += static_cast<int32_t>(TAG_BYTES);
    return message;
}

TEST(Meeting, BackFromEitherPlayerEndsALockstepMatchWhenTheSessionSaysSo) {
    memory::Commit(title::MATCH, 0x1000, 0x04);
    memory::Commit(title::LOCAL_PAD, 0x1000, 0x04);
    struct Case {
        const char* name;
        bool back_ends_match;
        uint32_t remote_buttons;
        bool ends;
    };
    // The first case has both the switch and the BACK bit. Each of the other two lacks one of
    // them, which shows that neither is enough alone.
    const Case cases[] = {
        {"the peer's BACK ends it", true, BACK_BIT | 1, true},
        {"BACK plays on without the switch", false, BACK_BIT | 1, false},
        {"no BACK plays on", true, 1, false},
    };
    for (const Case& c : cases) {
        MeetingPeer peer;
        Config config;
        config.local_port = freeUdpPort();
        config.peer = "127.0.0.1:" + std::to_string(peer.address.port);
        config.rollback = 0;
        config.back_ends_match = c.back_ends_match ? 1 : 0;
        SetConfig(config);
        TakeConfig();
        Session& s = session();
        // The meeting is skipped: the fields it would have filled are set by hand, so that the
        // session stands in a lockstep match about to run frame 5.
        s.phase = PHASE_LOCKSTEP;
        s.match = 1;
        s.intro = 0;
        s.current = 5;
        s.inputs.DefaultRemote(5); // the peer's inputs up to frame 5 have come
        // No meeting has agreed on a key, so the test puts one into the session and seals the
        // peer's message with the same one. With two different keys the tag would not match.
        DatagramKey key{};
        key[0] = 9;
        s.meeting.keys.Set(1, key);
        InputsBody body;
        // The message carries a single record, so its first and its newest frame are both 5.
        body.first = 5;
        body.frame = 5;
        body.records = {{c.remote_buttons, NEUTRAL_STICKS}};
        Message inputs;
        BuildInputs(inputs, 1, 1, body);
        const Message sealed = tagged(inputs, key);
        int error = 0;
        // Sent from the peer's own socket, whose address is the configured one, and before
        // OnAfterInput, which needs this input to finish frame 5.
        ws::SendTo(peer.socket, sealed.data, static_cast<size_t>(sealed.length),
                   {ws::LOOPBACK, config.local_port}, error);
        Lines lines;
        OnAfterInput(5); // frame 5 with the peer's input
        EXPECT_EQ(s.current, 6u) << c.name;
        // The BACK pressed in frame 5 takes effect only at the start of frame 6. By then both
        // games hold the same inputs for frame 5, so they can leave at the same frame.
        OnFrameStart(6);
        EXPECT_EQ(lines.count("netplay: leaving the match in sync at frame 6: a player went back "
                              "to the select screen"),
                  c.ends ? 1u : 0u)
            << c.name;
        EXPECT_EQ(s.phase, c.ends ? PHASE_CONFIGURED : PHASE_LOCKSTEP) << c.name;
        Stop();
        TakeConfig();
    }
}

TEST(Meeting, AnOlderGamesReadyWithoutAPublicValueFinishesNoMeeting) {
    memory::Commit(title::MATCH, 0x1000, 0x04);
    memory::Commit(title::LOCAL_PAD, 0x1000, 0x04);
    MeetingPeer older;
    int error = 0;
    const ws::Socket probe = ws::OpenUdp({ws::LOOPBACK, 0}, error);
    ws::Address local;
    ws::LocalAddress(probe, local);
    ws::Close(probe);
    Config config;
    config.local_port = local.port;
    config.peer = "127.0.0.1:" + std::to_string(older.address.port);
    config.rollback = 0;
    SetConfig(config);
    TakeConfig();
    // A delay of -1 makes the peer cut its READY short, so each one is dropped with a log line
    // about its length.
    older.start(local.port, 1, -1, 0x0BAD0001);
    // Stopped once a few of the older game's READYs have been dropped.
    int dropped = 0;
    setLogSink([&](int, std::string_view text) {
        // The sink is also what ends the meeting: no READY is ever accepted, so MeetPeer would
        // otherwise wait for its full time. Comparing with 3 asks for the stop just once, even if
        // more lines follow.
        if (text.find("shorter than its type's body") != std::string_view::npos && ++dropped == 3) {
            Stop();
        }
    });
    X86Context context;
    MeetPeer(context);
    // The sink refers to a local variable of this test, so it is removed as soon as the meeting is
    // over.
    setLogSink(nullptr);
    // A READY already read when the stop is asked for may still be dropped with its line.
    EXPECT_GE(dropped, 3);
    EXPECT_FALSE(session().meeting.done);
    // The short READY does not even count as a sign that the peer has arrived.
    EXPECT_FALSE(session().meeting.peer_ready);
    EXPECT_EQ(State(), STATE_ENDED);
    TakeConfig();
}

TEST(Meeting, AStopEndsTheMeetingAndThenAWaitingFrame) {
    memory::Commit(title::MATCH, 0x1000, 0x04);
    memory::Commit(title::LOCAL_PAD, 0x1000, 0x04);
    MeetingPeer silent; // never sends
    int error = 0;
    const ws::Socket probe = ws::OpenUdp({ws::LOOPBACK, 0}, error);
    ws::Address local;
    ws::LocalAddress(probe, local);
    ws::Close(probe);
    Config config;
    config.local_port = local.port;
    config.peer = "127.0.0.1:" + std::to_string(silent.address.port);
    config.rollback = 0;
    SetConfig(config);
    TakeConfig();
    // MeetPeer blocks this thread, so the stop has to come from another one. The 100 ms give the
    // meeting time to be waiting already.
    std::thread stopper([] {
        std::this_thread::sleep_for(100ms);
        Stop();
    });
    X86Context context;
    const auto start = std::chrono::steady_clock::now();
    MeetPeer(context);
    stopper.join();
    // Far below the sixty seconds after which the meeting gives up by itself, so only the stop can
    // have ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(State(), STATE_ENDED);
    EXPECT_EQ(session().phase, PHASE_CONFIGURED);
    EXPECT_FALSE(IsWaiting());
    TakeConfig(); // the next frame start closes the session
    EXPECT_EQ(State(), STATE_OFF);

    // A lockstep frame waiting for the peer's input ends at once on a stop.
    SetConfig(config);
    TakeConfig();
    Session& s = session();
    s.phase = PHASE_LOCKSTEP;
    s.match = 1;
    s.intro = 0;
    std::thread second([] {
        std::this_thread::sleep_for(100ms);
        Stop();
    });
    const auto waited_from = std::chrono::steady_clock::now();
    // No input of the peer for frame 1 exists and none will come, so this call waits until the
    // other thread stops the session.
    OnAfterInput(1);
    second.join();
    EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 5s);
    EXPECT_EQ(State(), STATE_ENDED);
    EXPECT_EQ(s.phase, PHASE_CONFIGURED);
    EXPECT_EQ(s.last_left, 1);
    TakeConfig();
    EXPECT_EQ(State(), STATE_OFF);
}

} // namespace
