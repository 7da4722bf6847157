// The session's transport over real loopback sockets: this process is one game, test sockets
// are its peer and a stranger.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/clock/clock.h"
#include "host/winsock/winsock.h"
#include "runtime/kernel/guest_access.h"
#include "runtime/kernel/memory.h"
#include "runtime/netplay/session.h"
#include "runtime/shell/log.h"
#include "tests/fixtures/title/title_layout.h"

namespace {

using namespace std::chrono_literals;
namespace ws = host::winsock;
using namespace netplay;

struct TestSocket {
    ws::Socket socket = ws::NO_SOCKET;
    uint16_t port = 0;
    TestSocket() {
        int error = 0;
        // Port 0 lets the system choose a free port, which is then read back so that the session
        // can be told where its peer is.
        socket = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        ws::Address local;
        ws::LocalAddress(socket, local);
        port = local.port;
    }
    ~TestSocket() { ws::Close(socket); }
    void send(const uint8_t* bytes, size_t length, uint16_t to) {
        int error = 0;
        ws::SendTo(socket, bytes, length, {ws::LOOPBACK, to}, error);
    }
    void send(const Message& message, uint16_t to) {
        send(message.data, static_cast<size_t>(message.length), to);
    }
    // Every datagram that arrives within `wait`.
    std::vector<std::vector<uint8_t>> receive(std::chrono::milliseconds wait = 50ms) {
        std::vector<std::vector<uint8_t>> got;
        const auto until = std::chrono::steady_clock::now() + wait;
        uint8_t buffer[1500];
        // Polls until the deadline even after something has arrived, so a call takes the whole
        // `wait` and an empty result means that nothing came in that time.
        while (std::chrono::steady_clock::now() < until) {
            int error = 0;
            const long length = ws::ReceiveFrom(socket, buffer, sizeof buffer, nullptr, error);
            // Zero is a real, empty datagram; only a negative length means that there was nothing
            // to read.
            if (length >= 0) {
                got.emplace_back(buffer, buffer + length);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return got;
    }
};

uint16_t freePort() {
    // The probe closes its socket on return, which leaves the port for the session to bind.
    TestSocket probe;
    return probe.port;
}

struct Transport : ::testing::Test {
    TestSocket peer;
    TestSocket stranger;
    uint16_t local = freePort();
    // Held by the sink while it appends and by the code that searches `lines`.
    std::mutex lines_lock;
    std::vector<std::string> lines;

    void SetUp() override {
        // Set before the session opens, so that the lines logged while opening are caught as well.
        setLogSink([this](int, std::string_view text) {
            std::lock_guard guard(lines_lock);
            lines.emplace_back(text);
        });
        open({});
    }
    void TearDown() override {
        Stop();
        TakeConfig();
        // Comes last because the sink captures this fixture and closing the session can still log.
        setLogSink(nullptr);
    }
    // Overrides the ports and the rollback setting and keeps the rest of `config`, such as lag,
    // loss and secret. A test may call it again to replace the running session. SetConfig only
    // hands the settings over; the state is checked after TakeConfig has applied them. A failed
    // assertion leaves this helper, not the calling test.
    void open(Config config) {
        config.local_port = local;
        config.peer = "127.0.0.1:" + std::to_string(peer.port);
        config.rollback = 0;
        SetConfig(config);
        TakeConfig();
        ASSERT_EQ(State(), STATE_CONFIGURED);
    }
    bool logged(const std::string& part) {
        std::lock_guard guard(lines_lock);
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Pumps until what arrived has been read.
    void pump() {
        std::this_thread::sleep_for(5ms);
        Pump();
    }
};

// Only the first of the three words varies, so a test can tell from it which message was taken.
Message picksMessage(uint32_t first_word, uint16_t match = 0) {
    Message message;
    BuildPicks(message, 1, match, {first_word, 2, 3});
    return message;
}

// A key both games hold, as a READY exchange leaves it.
DatagramKey testKey(uint8_t seed) {
    DatagramKey key;
    for (size_t i = 0; i < key.size(); ++i) {
        // Neighbouring seeds differ in every byte: seed 1 gives 1, 2, 3 and so on, seed 2 gives 2,
        // 3, 4.
        key[i] = static_cast<uint8_t>(seed + i);
    }
    return key;
}

// The message with its tag, as the peer sends every datagram after READY.
Message tagged(Message message, const DatagramKey& key) {
    // The tag covers the bytes up to the old length and is written right behind them, so the
    // length may grow only afterwards and the buffer needs TAG_BYTES of room.
    MakeTag(key, message.data, static_cast<size_t>(message.length), message.data + message.length);
    message.length += static_cast<int32_t>(TAG_BYTES);
    return message;
}

TEST_F(Transport, OnlyThePeersTaggedDatagramsAreTakenAndEveryDropIsCountedAndLogged) {
    const DatagramKey key = testKey(1);
    // Gives match 0 its key; from here on picks of that match count only with a valid tag.
    session().meeting.keys.Set(0, key);
    uint32_t words[8];
    size_t count = 8;
    Message no_magic = tagged(picksMessage(0x222), key);
    // Changed after tagging, so the tag is wrong too. The expected reason is still BadHeader,
    // which shows that the header is checked before the tag.
    no_magic.data[0] = 'X';
    Message unknown_type = picksMessage(0x223);
    unknown_type.data[4] = 7; // a feed type: no case in the transport
    Message short_check;
    BuildHeader(short_check, CHECK, 1, 0);
    // A single word is less than a CHECK body holds. With a correct tag the message gets past the
    // tag check and fails on its length.
    Put32(short_check, 5);
    // The magic is right, but seven bytes are one too few for a header.
    const uint8_t tiny[7] = {'T', 'Q', 'B', 'R', 1, 0, 0};
    Message other_match_check;
    // Match 1 has no key here, so even a tag made with the key of match 0 cannot be accepted for
    // it.
    BuildHeader(other_match_check, CHECK, 1, 1);
    Put32(other_match_check, 5);
    Message flipped = tagged(picksMessage(0x226), key);
    flipped.data[9] ^= 1; // a byte changed on the way: the tag no longer matches
    struct Case {
        const char* name;
        TestSocket* from;
        Message message;
        Drop why;
        const char* line;
    };
    const Case cases[] = {
        {"another port on the peer's address", &stranger, tagged(picksMessage(0x111), key),
         Drop::Foreign, "not from the other game's address"},
        {"no magic", &peer, no_magic, Drop::BadHeader, "no TQBR header or a type without a case"},
        {"a type without a case", &peer, tagged(unknown_type, key), Drop::BadHeader,
         "no TQBR header or a type without a case"},
        {"no tag", &peer, picksMessage(0x224), Drop::BadTag, "no valid tag of the other game"},
        {"another key's tag", &peer, tagged(picksMessage(0x225), testKey(2)), Drop::BadTag,
         "no valid tag of the other game"},
        {"a changed byte", &peer, flipped, Drop::BadTag, "no valid tag of the other game"},
        {"the tag of another match", &peer, tagged(other_match_check, key), Drop::BadTag,
         "no valid tag of the other game"},
        {"a check without its body", &peer, tagged(short_check, key), Drop::BadBody,
         "shorter than its type's body"},
    };
    for (const Case& c : cases) {
        // The cases share one session and several share a reason, so each compares with the count
        // just before it.
        const uint64_t before = session().dropped[static_cast<size_t>(c.why)];
        c.from->send(c.message, local);
        pump();
        EXPECT_FALSE(GetPeerPicks(words, count)) << c.name;
        EXPECT_EQ(session().dropped[static_cast<size_t>(c.why)], before + 1) << c.name;
        // The logged size includes the tag, because tagged() has already added it to
        // message.length.
        EXPECT_TRUE(logged("netplay: dropped a datagram of " + std::to_string(c.message.length) +
                           " bytes from 127.0.0.1:" + std::to_string(c.from->port) + ": " + c.line))
            << c.name;
    }
    // Tiny datagrams from anyone, then the peer's picks: the pump reads past them.
    stranger.send(tiny, sizeof tiny, local);
    peer.send(tiny, sizeof tiny, local);
    // An empty datagram must not be mistaken for an empty queue, or the picks sent after it would
    // stay unread.
    peer.send(tiny, 0, local);
    peer.send(tagged(picksMessage(0x333), key), local);
    pump();
    ASSERT_TRUE(GetPeerPicks(words, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(words[0], 0x333u);
    // Two tiny datagrams and the empty one. The stranger's counts as Short and not Foreign, so the
    // length is checked before the sender.
    EXPECT_EQ(session().dropped[static_cast<size_t>(Drop::Short)], 3u);
    EXPECT_TRUE(logged("netplay: dropped a datagram of 0 bytes from 127.0.0.1:" +
                       std::to_string(peer.port) + ": shorter than a header"));
}

// On the select screens, before READY gave the match its key, the peer's picks come untagged;
// once the key is there, untagged picks are dropped.
TEST_F(Transport, PicksBeforeReadyComeUntaggedAndNeedTheTagOnceTheMatchHasItsKey) {
    uint32_t words[8];
    size_t count = 8;
    peer.send(picksMessage(0x501), local);
    pump();
    ASSERT_TRUE(GetPeerPicks(words, count));
    EXPECT_EQ(words[0], 0x501u);
    session().meeting.keys.Set(0, testKey(1));
    peer.send(picksMessage(0x502), local);
    pump();
    // `count` goes in as the room in `words` and comes out as the number of words, 3 after the
    // first call, so it is set again.
    count = 8;
    // Still succeeds, with the picks taken earlier: a dropped datagram neither replaces nor clears
    // them.
    ASSERT_TRUE(GetPeerPicks(words, count));
    EXPECT_EQ(words[0], 0x501u);
    EXPECT_EQ(session().dropped[static_cast<size_t>(Drop::BadTag)], 1u);
}

TEST_F(Transport, DropLinesStopAfterAFewOfEachKindAndTheCountsGoOn) {
    session().meeting.keys.Set(0, testKey(1));
    for (int i = 0; i < 40; ++i) {
        peer.send(picksMessage(0x400 + i), local); // untagged once the match has its key
    }
    pump();
    Pump();
    size_t lines_seen = 0;
    {
        std::lock_guard guard(lines_lock);
        for (const std::string& line : lines) {
            lines_seen += line.find("no valid tag of the other game") != std::string::npos;
        }
    }
    EXPECT_GE(session().dropped[static_cast<size_t>(Drop::BadTag)], 40u);
    // Only a bound is checked: the counter has to pass 40 while the log stays at 8 lines or fewer
    // for this reason.
    EXPECT_LE(lines_seen, 8u);
}

TEST_F(Transport, AddressesNeedAnIpv4AddressAndAPortUpTo65535) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t port;
    };
    // Cut to 16 bits, 65536 and 70001 would turn into ports 0 and 4465, so the range has to be
    // checked before narrowing. Host names and IPv6 addresses are refused, as is anything behind
    // the port.
    const Case cases[] = {
        {"127.0.0.1:7001", true, 7001}, {"10.1.2.3:65535", true, 65535},
        {"127.0.0.1:65536", false, 0},  {"127.0.0.1:70001", false, 0},
        {"127.0.0.1:", false, 0},       {"127.0.0.1:-1", false, 0},
        {"127.0.0.1", false, 0},        {"localhost:7001", false, 0},
        {"::1:7001", false, 0},         {"127.0.0.1:7001x", false, 0},
    };
    for (const Case& c : cases) {
        ws::Address address;
        EXPECT_EQ(ParseAddress(c.text, address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address.port, c.port) << c.text;
        }
    }
    Config config;
    // Set up without open(), which would put in a valid peer and expect the configured state. The
    // refused address turns the session off although SetUp had opened one.
    config.local_port = local;
    config.peer = "127.0.0.1:70001";
    SetConfig(config);
    TakeConfig();
    EXPECT_EQ(State(), STATE_OFF);
    EXPECT_TRUE(logged("netplay: the peer must be ip:port, not 127.0.0.1:70001"));
}

TEST_F(Transport, TheInputsMessageRepeatsFromJustBeforeWhatThePeerLacks) {
    struct Case {
        uint32_t lowest, last, acknowledgement, first, count;
    };
    // The first frame sent is the latest of three: the lowest stored, the acknowledgement minus
    // one, and the last minus 47, since a message holds at most 48 records here. With 0 to 200
    // stored, acknowledgement 10 gives 153 to 200, which is 48 records, and 190 gives 189 to 200,
    // which is 12.
    const Case cases[] = {{5, 20, 0, 5, 16}, {0, 200, 10, 153, 48}, {0, 200, 190, 189, 12}};
    Session& s = session();
    for (const Case& c : cases) {
        s.inputs.Clear();
        for (uint32_t frame = c.lowest; frame <= c.last; ++frame) {
            // The frame number doubles as the buttons, so the last record received shows which
            // frame it came from.
            s.inputs.PutLocal(frame, {frame, NEUTRAL_STICKS});
        }
        s.inputs.NoteAcknowledgement(c.acknowledgement);
        SendInputs();
        const auto got = peer.receive();
        ASSERT_EQ(got.size(), 1u);
        InputsBody body;
        ASSERT_TRUE(ReadInputs(got[0].data(), got[0].size(), body));
        EXPECT_EQ(body.first, c.first) << c.acknowledgement;
        ASSERT_EQ(body.records.size(), c.count) << c.acknowledgement;
        EXPECT_EQ(body.records.back().buttons, c.last);
    }
}

// The records belong to consecutive frames starting at `first`.
Message inputs(uint16_t match, uint32_t first, std::vector<InputRecord> records) {
    InputsBody body;
    body.first = first;
    body.records = std::move(records);
    Message message;
    BuildInputs(message, 1, match, body);
    return message;
}

TEST_F(Transport, InputsAreTakenByMatchNumberAndWithinSixHundredFrames) {
    Session& s = session();
    const DatagramKey key = testKey(3);
    s.meeting.keys.Set(3, key);
    // Match 4 has a key as well, so its inputs are turned away below for their match number and
    // not for their tag.
    s.meeting.keys.Set(4, key);
    s.phase = PHASE_LOCKSTEP;
    s.match = 3;
    // The limit is current + 600 = 700. Records are judged one by one, so the message starting at
    // 699 gives two frames and loses only its third.
    s.current = 100;
    peer.send(tagged(inputs(3, 699, {{1, 1}, {2, 2}, {3, 3}}), key), local); // 699, 700; not 701
    peer.send(tagged(inputs(4, 10, {{9, 9}}), key), local); // the next match: not now
    pump();
    EXPECT_TRUE(s.inputs.HasRemote(699));
    EXPECT_TRUE(s.inputs.HasRemote(700));
    EXPECT_FALSE(s.inputs.HasRemote(701));
    EXPECT_FALSE(s.inputs.HasRemote(10));
    peer.send(tagged(inputs(3, 700, {{5, 5}}), key), local); // a received input never changes
    pump();
    // Frame 700 already holds the record {2, 2}, and the first one received stands.
    EXPECT_EQ(s.inputs.RemoteAt(700).buttons, 2u);

    // Meeting for match 4: its inputs are stored, but only the READY finishes the meeting.
    s.phase = PHASE_MEETING;
    peer.send(tagged(inputs(4, 10, {{9, 9}}), key), local);
    pump();
    EXPECT_TRUE(s.inputs.HasRemote(10));
    EXPECT_FALSE(s.meeting.peer_ready);
}

TEST_F(Transport, TheReadyExchangeAgreesTheKeyOfTheNextMatchsDatagrams) {
    Session& s = session();
    s.phase = PHASE_MEETING;
    s.match = 3;
    s.side = 0;
    // A fixed nonce lets the test derive the expected key by itself.
    s.meeting.own_nonce = 0x1234;
    ASSERT_TRUE(MakeKeyPair(s.meeting.own_keys));
    KeyPair peer_keys;
    ASSERT_TRUE(MakeKeyPair(peer_keys));
    // A READY without a public value finishes nothing.
    Message bare;
    // The last two fields are left at their defaults, so this READY says that it carries no public
    // value.
    BuildReady(bare, 1, 3, {0x77, {1, 2}, 5});
    peer.send(bare, local);
    pump();
    EXPECT_FALSE(s.meeting.peer_ready);
    EXPECT_EQ(s.dropped[static_cast<size_t>(Drop::BadBody)], 1u);
    Message ready;
    BuildReady(ready, 1, 3, {0x77, {1, 2}, 5, true, peer_keys.public_value});
    peer.send(ready, local);
    pump();
    EXPECT_TRUE(s.meeting.peer_ready);
    EXPECT_EQ(s.meeting.peer_nonce, 0x77u);
    EXPECT_EQ(s.meeting.peer_setup, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(s.meeting.peer_delay, 5);
    // The peer derives the same key from what it holds and what this game sent.
    DatagramKey peers;
    // Both sides have to pass the nonces in the same order, here 0x1234 of side 0 first, although
    // it is the peer that derives. The empty braces stand for no secret.
    ASSERT_TRUE(
        DeriveDatagramKey(peer_keys, s.meeting.own_keys.public_value, 0x1234, 0x77, 3, {}, peers));
    // A READY for match 3 agrees the key of match 4, the one about to start, and leaves no key
    // under 3.
    const DatagramKey* agreed = s.meeting.keys.Find(4);
    ASSERT_NE(agreed, nullptr);
    EXPECT_EQ(*agreed, peers);
    EXPECT_EQ(s.meeting.keys.Find(3), nullptr);
    // Another nonce or match number gives another key.
    DatagramKey other;
    ASSERT_TRUE(
        DeriveDatagramKey(peer_keys, s.meeting.own_keys.public_value, 0x1234, 0x78, 3, {}, other));
    EXPECT_NE(other, peers);
    ASSERT_TRUE(
        DeriveDatagramKey(peer_keys, s.meeting.own_keys.public_value, 0x1234, 0x77, 4, {}, other));
    EXPECT_NE(other, peers);
    // A low-order public value gives no key.
    PublicValue zero{};
    EXPECT_FALSE(DeriveDatagramKey(peer_keys, zero, 0x1234, 0x77, 3, {}, other));
}

TEST_F(Transport, AGameInTheMatchAnswersALateReadyWithItsOwnReadyAndInputs) {
    Session& s = session();
    const DatagramKey key = testKey(5);
    s.meeting.keys.Set(1, key);
    s.phase = PHASE_LOCKSTEP;
    s.match = 1;
    s.meeting.own_nonce = 0xC0FFEE01;
    ASSERT_TRUE(MakeKeyPair(s.meeting.own_keys));
    s.meeting.own_setup = {600, 1};
    s.delay = 3;
    // Frame 0 needs a local input, or there would be none to send along with the READY.
    s.inputs.PutLocal(0, {});
    KeyPair peer_keys;
    ASSERT_TRUE(MakeKeyPair(peer_keys));
    Message ready;
    // Built for match 0 while this game is already in match 1: the peer is still at the meeting
    // that this game has finished.
    BuildReady(ready, 1, 0, {0x55, {600, 1}, 2, true, peer_keys.public_value});
    peer.send(ready, local);
    pump();
    const auto got = peer.receive();
    ASSERT_EQ(got.size(), 2u);
    MessageHeader header;
    ASSERT_TRUE(ReadHeader(got[0].data(), got[0].size(), header));
    EXPECT_EQ(header.type, READY);
    EXPECT_EQ(header.match, 0); // the match the late side is meeting for
    ReadyBody body;
    ASSERT_TRUE(ReadReady(got[0].data(), got[0].size(), body));
    EXPECT_EQ(body.nonce, 0xC0FFEE01u);
    EXPECT_EQ(body.words, s.meeting.own_setup);
    EXPECT_EQ(body.delay, 3);
    ASSERT_TRUE(body.has_public_value);
    EXPECT_EQ(body.public_value, s.meeting.own_keys.public_value);
    // The fixed part is 14 bytes, then come two setup words of 4 bytes each and the public value.
    EXPECT_EQ(got[0].size(), 14u + 4 * 2 + PUBLIC_VALUE_BYTES) << "READY carries no tag";
    ASSERT_TRUE(ReadHeader(got[1].data(), got[1].size(), header));
    EXPECT_EQ(header.type, INPUTS);
    EXPECT_EQ(header.match, 1);
    EXPECT_TRUE(TagMatches(key, got[1].data(), got[1].size()));
    // Once the peer's inputs of the match have come, it meets no more: a READY then is a late
    // copy, and answering it would have two games answer each other's answers.
    peer.send(tagged(inputs(1, 0, {{1, 1}}), key), local);
    peer.send(ready, local);
    pump();
    EXPECT_TRUE(peer.receive().empty());
}

// A meeting secret, as the launcher gives it, and the key of its READY tags.
const std::string SECRET = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

DatagramKey readyKey(const std::string& secret) {
    std::vector<uint8_t> bytes;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(ParseSecret(secret, bytes));
    DatagramKey key{};
    EXPECT_TRUE(DeriveMeetingKey(bytes, key));
    return key;
}

// This game meeting for match 0 on side 0 with a fresh key pair.
void meetingForMatchZero(Session& s) {
    s.phase = PHASE_MEETING;
    s.match = 0;
    s.side = 0;
    s.meeting.own_nonce = 0x1235;
    ASSERT_TRUE(MakeKeyPair(s.meeting.own_keys));
    s.meeting.Begin();
}

TEST_F(Transport, TheFirstValidReadyFixesTheKeyAndALaterOneNeverReplacesIt) {
    for (const bool with_secret : {false, true}) {
        SCOPED_TRACE(with_secret ? "with a secret" : "without a secret");
        Config config;
        std::vector<uint8_t> secret;
        if (with_secret) {
            config.secret = SECRET;
            config.secret_source = "the test";
            ASSERT_TRUE(ParseSecret(SECRET, secret));
        }
        // A fresh session for each pass, so the drop counts checked below start from zero again.
        open(config);
        Session& s = session();
        EXPECT_EQ(s.meeting.Authenticated(), with_secret);
        meetingForMatchZero(s);
        // With a secret a READY needs the tag made from it; without one it travels bare.
        const auto sealed = [&](const Message& message) {
            return with_secret ? tagged(message, readyKey(SECRET)) : message;
        };
        KeyPair first;
        KeyPair second;
        ASSERT_TRUE(MakeKeyPair(first));
        ASSERT_TRUE(MakeKeyPair(second));
        Message one;
        BuildReady(one, 1, 0, {0x71, {1}, 2, true, first.public_value});
        Message other;
        // Valid in itself and different from `one` in nonce, setup, delay and public value, so any
        // field it overwrote would show.
        BuildReady(other, 1, 0, {0x73, {2}, 4, true, second.public_value});
        // This game's own READY sent back from the peer's address is not the peer's.
        Message own;
        // Carries this game's own nonce and public value. Even with the right tag it counts as
        // Foreign and must not complete the meeting.
        BuildReady(own, 0, 0, {0x1235, {}, 1, true, s.meeting.own_keys.public_value});
        peer.send(sealed(own), local);
        pump();
        EXPECT_FALSE(s.meeting.peer_ready);
        EXPECT_EQ(s.dropped[static_cast<size_t>(Drop::Foreign)], 1u);
        peer.send(sealed(one), local);
        pump();
        peer.send(sealed(other), local);
        pump();
        EXPECT_TRUE(s.meeting.peer_ready);
        EXPECT_EQ(s.meeting.peer_nonce, 0x71u);
        EXPECT_EQ(s.meeting.peer_setup, (std::vector<uint32_t>{1}));
        EXPECT_EQ(s.meeting.peer_delay, 2);
        DatagramKey expected;
        ASSERT_TRUE(DeriveDatagramKey(first, s.meeting.own_keys.public_value, 0x1235, 0x71, 0,
                                      secret, expected));
        const DatagramKey* agreed = s.meeting.keys.Find(1);
        ASSERT_NE(agreed, nullptr);
        EXPECT_EQ(*agreed, expected);
        // The secret is in the key: the exchange alone gives another.
        DatagramKey exchange_only;
        ASSERT_TRUE(DeriveDatagramKey(first, s.meeting.own_keys.public_value, 0x1235, 0x71, 0, {},
                                      exchange_only));
        // The two keys are equal exactly when no secret was given.
        EXPECT_EQ(exchange_only == expected, !with_secret);
    }
}

TEST_F(Transport, WithASecretOnlyReadyAndPicksWithItsTagAreTakenTheRestCountAsBadTags) {
    Config config;
    config.secret = SECRET;
    config.secret_source = "the test";
    open(config);
    Session& s = session();
    meetingForMatchZero(s);
    const DatagramKey key = readyKey(SECRET);
    // A well-formed secret of 64 hex digits, so it parses and only the resulting key differs.
    const DatagramKey wrong = readyKey(std::string(64, '7'));
    KeyPair peer_keys;
    ASSERT_TRUE(MakeKeyPair(peer_keys));
    Message ready;
    BuildReady(ready, 1, 0, {0x71, {1}, 2, true, peer_keys.public_value});
    Message cut = tagged(ready, key);
    // Takes one byte off the tag, so the bytes read as the tag no longer line up with it.
    cut.length -= 1;
    Message picks;
    BuildPicks(picks, 1, 0, {0x44});
    // Untagged, wrongly tagged and cut: five datagrams, each counted once as BadTag and none
    // leaving a trace in the meeting or the picks.
    for (const Message& forged : {ready, tagged(ready, wrong), cut, picks, tagged(picks, wrong)}) {
        peer.send(forged, local);
    }
    pump();
    EXPECT_FALSE(s.meeting.peer_ready);
    uint32_t words[8];
    size_t count = 8;
    EXPECT_FALSE(GetPeerPicks(words, count));
    EXPECT_EQ(s.dropped[static_cast<size_t>(Drop::BadTag)], 5u);
    peer.send(tagged(picks, key), local);
    peer.send(tagged(ready, key), local);
    pump();
    EXPECT_TRUE(GetPeerPicks(words, count));
    EXPECT_EQ(words[0], 0x44u);
    EXPECT_TRUE(s.meeting.peer_ready);
    EXPECT_EQ(s.dropped[static_cast<size_t>(Drop::BadTag)], 5u);
    // What this game sends at the meeting carries the same tag.
    s.phase = PHASE_CONFIGURED;
    SendReady(0);
    SendPicks();
    const auto got = peer.receive();
    // Checks that both arrived, since the loop below would pass on an empty list.
    ASSERT_EQ(got.size(), 2u);
    for (const auto& datagram : got) {
        EXPECT_TRUE(TagMatches(key, datagram.data(), datagram.size()));
    }
}

TEST_F(Transport, ReadyAnswersAreSpacedUntilThePeersInputsPassTheirTag) {
    // The destructor puts the real clock back even when an assertion leaves the test early.
    struct ManualClock {
        ManualClock() { host::clock::InstallManualClock(); }
        ~ManualClock() { host::clock::RemoveManualClock(); }
    } clock;
    Session& s = session();
    s.meeting.keys.Set(1, testKey(5));
    s.phase = PHASE_LOCKSTEP;
    s.match = 1;
    ASSERT_TRUE(MakeKeyPair(s.meeting.own_keys));
    s.inputs.PutLocal(0, {});
    KeyPair peer_keys;
    ASSERT_TRUE(MakeKeyPair(peer_keys));
    Message ready;
    BuildReady(ready, 1, 0, {0x55, {600, 1}, 2, true, peer_keys.public_value});
    const auto answered = [&] {
        size_t readies = 0;
        for (const auto& datagram : peer.receive()) {
            // Byte 4, right behind the four magic bytes, is the type. Only READY is counted
            // because an answer brings an inputs message too.
            readies += datagram[4] == READY;
        }
        return readies;
    };
    // The manual clock stands still, so all 20 arrive at the same instant and only the first is
    // answered. The waits in receive() use the steady clock and do not move it.
    for (int i = 0; i < 20; ++i) {
        peer.send(ready, local);
    }
    pump();
    EXPECT_EQ(answered(), 1u);
    host::clock::Advance(READY_ANSWER_INTERVAL_NS - 1);
    peer.send(ready, local);
    pump();
    EXPECT_EQ(answered(), 0u);
    // Now exactly one interval after the answer. The READY ignored a nanosecond earlier must not
    // have started the interval again.
    host::clock::Advance(1);
    for (int i = 0; i < 20; ++i) {
        peer.send(ready, local);
    }
    pump();
    EXPECT_EQ(answered(), 1u);
}

TEST_F(Transport, LagHoldsDatagramsInOrderAndTheirSessionTakesThemAlong) {
    Config config;
    config.lag = 50;
    open(config);
    for (uint32_t word : {1u, 2u, 3u}) {
        // Sends before setting the word, so the three datagrams carry no picks, then 1, then 2;
        // the 3 is set but not yet sent.
        SendPicks();
        SetLocalPicks(&word, 1);
    }
    Pump();
    EXPECT_TRUE(peer.receive(20ms).empty());
    // With the 20 ms spent in receive() this makes 60 ms, past the lag of 50, and the next Pump
    // lets the datagrams go.
    std::this_thread::sleep_for(40ms);
    Pump();
    const auto got = peer.receive();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 8u); // in the order they were sent: no picks, then 1, then 2
    EXPECT_EQ(got[1][9], 1);
    EXPECT_EQ(got[2][9], 2);
    // A session closed with datagrams held back: they never reach anyone.
    SendPicks();
    // Replaces the session while a datagram is held back; the 60 ms after it would be enough for
    // that datagram to come out if it had been carried over.
    open(config);
    std::this_thread::sleep_for(60ms);
    Pump();
    EXPECT_TRUE(peer.receive().empty());
    EXPECT_TRUE(logged("netplay: simulated network on what this game sends: 50 ms + up to 0 ms, "
                       "0% lost"));
}

TEST_F(Transport, TheSimulatedLossIsTheSameForTheSameSeed) {
    Config config;
    config.loss = 150; // taken as 90
    open(config);
    EXPECT_EQ(session().loss, 90);
    auto sent = [&] {
        // Seeded before each batch, so both draw the same sequence and lose the same datagrams.
        networkRandom().seed(0x545142);
        for (int i = 0; i < 100; ++i) {
            SendPicks();
        }
        return peer.receive(100ms).size();
    };
    const size_t first = sent();
    // At 90 percent loss about 10 of 100 get through; the bounds leave room for chance and still
    // rule out no loss or total loss.
    EXPECT_GT(first, 2u);
    EXPECT_LT(first, 25u);
    EXPECT_EQ(sent(), first);
}

TEST_F(Transport, StickBytesInsideTheDeadZoneBecomeNeutral) {
    memory::Commit(title::MATCH, 0x1000, 0x04);
    memory::Commit(title::LOCAL_PAD, 0x1000, 0x04);
    guest::Write(title::RAW_BUTTONS, 0x3Fu);
    // Bytes lowest first: 80 and 174 are inside the dead zone, 79 and 175 outside.
    guest::Write(title::RAW_STICKS, uint32_t{175} << 24 | uint32_t{79} << 16 | 174u << 8 | 80u);
    const InputRecord record = ReadLocalInput();
    // The zone reaches 47 to either side of 127, so 80 and 174 are its last values. Neutral
    // differs by byte: 80 becomes 0x7F and 174 becomes 0x80, while 79 and 175 pass unchanged.
    EXPECT_EQ(record.sticks, uint32_t{175} << 24 | uint32_t{79} << 16 | 0x807Fu);
    EXPECT_EQ(record.buttons, 0x0Fu); // START and BACK stay home; BACK does not end this match
}

} // namespace
