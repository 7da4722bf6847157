// Two TQT processes play a rollback match while an attacker on loopback (a raw socket, as root)
// reads every datagram between them, the READYs included, and sends datagrams from either game's
// address: forged inputs and checks with the best tag it can make from what it saw, a flood of
// garbage, and READYs of its own, blind or in answer to the games' own. The match stays in sync
// to its end, and every kind of drop shows in a bounded log.

#include <gtest/gtest.h>

#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "runtime/netplay/datagram_key.h"
#include "runtime/netplay/wire.h"
#include "tests/netplay/two_games.h"

namespace {

using namespace two_games;
using netplay::Get32;

// Raw sockets on loopback: one reads every UDP datagram, one sends from any address and port.
class Tap {
public:
    Tap() {
        m_read = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
        m_write = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        // It sees every test's datagrams on loopback: a loaded machine that reads it late must
        // not lose the games' own (a READY missed is an attack never made).
        const int buffer = 64 << 20;
        if (m_read >= 0) {
            setsockopt(m_read, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        }
    }
    ~Tap() {
        for (int fd : {m_read, m_write}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    bool ok() const { return m_read >= 0 && m_write >= 0; }

    // The next UDP datagram on loopback within 10 ms: false when none came.
    bool next(uint16_t& from, uint16_t& to, std::vector<uint8_t>& payload) {
        pollfd wait{m_read, POLLIN, 0};
        if (poll(&wait, 1, 10) <= 0) {
            return false;
        }
        uint8_t packet[65536];
        const ssize_t got = recv(m_read, packet, sizeof packet, 0);
        if (got < static_cast<ssize_t>(sizeof(iphdr))) {
            return false;
        }
        const size_t header = (packet[0] & 0x0F) * 4u;
        if (got < static_cast<ssize_t>(header + sizeof(udphdr))) {
            return false;
        }
        udphdr udp;
        std::memcpy(&udp, packet + header, sizeof udp);
        from = ntohs(udp.source);
        to = ntohs(udp.dest);
        payload.assign(packet + header + sizeof udp, packet + got);
        return true;
    }

    // A datagram from 127.0.0.1:`from` to 127.0.0.1:`to`.
    void send(uint16_t from, uint16_t to, const uint8_t* bytes, size_t length) {
        uint8_t packet[2048];
        iphdr ip{};
        ip.version = 4;
        ip.ihl = 5;
        ip.ttl = 64;
        ip.protocol = IPPROTO_UDP;
        ip.saddr = htonl(0x7F000001);
        ip.daddr = htonl(0x7F000001);
        ip.tot_len = htons(static_cast<uint16_t>(sizeof ip + sizeof(udphdr) + length));
        udphdr udp{};
        udp.source = htons(from);
        udp.dest = htons(to);
        udp.len = htons(static_cast<uint16_t>(sizeof udp + length));
        udp.check = 0; // none
        std::memcpy(packet, &ip, sizeof ip);
        std::memcpy(packet + sizeof ip, &udp, sizeof udp);
        std::memcpy(packet + sizeof ip + sizeof udp, bytes, length);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(0x7F000001);
        sendto(m_write, packet, sizeof ip + sizeof udp + length, 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }

private:
    int m_read = -1;
    int m_write = -1;
};

// What the attacker learned from the READYs: both nonces and public values, by side, and the
// match number they met for.
struct Seen {
    uint32_t nonce[2] = {};
    std::vector<uint8_t> public_value[2];
    uint16_t ready_match = 0;
};

// The attacker's best key: everything that crossed the wire, put through the same derivation.
std::vector<uint8_t> guessedKey(const Seen& seen) {
    std::vector<uint8_t> material = seen.public_value[0];
    material.insert(material.end(), seen.public_value[1].begin(), seen.public_value[1].end());
    uint8_t salt[10];
    for (int i = 0; i < 4; ++i) {
        salt[i] = static_cast<uint8_t>(seen.nonce[0] >> (8 * i));
        salt[4 + i] = static_cast<uint8_t>(seen.nonce[1] >> (8 * i));
    }
    salt[8] = static_cast<uint8_t>(seen.ready_match);
    salt[9] = static_cast<uint8_t>(seen.ready_match >> 8);
    std::vector<uint8_t> key(32);
    size_t key_bytes = key.size();
    EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EVP_PKEY_derive_init(kdf);
    EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256());
    EVP_PKEY_CTX_set1_hkdf_salt(kdf, salt, sizeof salt);
    EVP_PKEY_CTX_set1_hkdf_key(kdf, material.data(), static_cast<int>(material.size()));
    EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const uint8_t*>("TQBR datagram key"), 17);
    EVP_PKEY_derive(kdf, key.data(), &key_bytes);
    EVP_PKEY_CTX_free(kdf);
    return key;
}

void appendTag(netplay::Message& message, const std::vector<uint8_t>& key) {
    uint8_t full[32];
    unsigned int full_bytes = sizeof full;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data,
         static_cast<size_t>(message.length), full, &full_bytes);
    std::memcpy(message.data + message.length, full, netplay::TAG_BYTES);
    message.length += static_cast<int32_t>(netplay::TAG_BYTES);
}

// Two games with the tap between them; the attacker runs until both games have ended.
struct Attacked {
    Side zero, one;
    Tap tap;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::thread attacker;
    // What the attacker sent, so that the tap tells it from the games' own datagrams, and how
    // many of those each game sent (attacker thread only until the games have ended).
    std::unordered_multiset<std::string> forged;
    uint64_t genuine[2] = {};
    uint64_t genuine_readies[2] = {};

    void inject(uint16_t from, uint16_t to, const netplay::Message& message) {
        const size_t length = static_cast<size_t>(message.length);
        forged.emplace(reinterpret_cast<const char*>(message.data), length);
        tap.send(from, to, message.data, length);
        ++sent;
    }
    // The next datagram from one game to the other that the attacker did not send, counted.
    bool nextGenuine(int& sender, uint16_t& from, uint16_t& to, std::vector<uint8_t>& payload) {
        int receiver = -1;
        if (!tap.next(from, to, payload) || !side(from, sender) || !side(to, receiver)) {
            return false;
        }
        const auto mine =
            forged.find(std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (mine != forged.end()) {
            forged.erase(mine);
            return false;
        }
        ++genuine[sender];
        genuine_readies[sender] += payload.size() > 4 && payload[4] == netplay::READY;
        return true;
    }
    // With the meeting secret: the match as without the attacker, whose datagrams were dropped
    // for their tags, and the games' own datagrams those of such a match, no storm of answers.
    void expectKeptOutOfTheMeeting() {
        expectInSync();
        for (const Side* game : {&zero, &one}) {
            const std::string log = game->install.log();
            EXPECT_NE(log.find(": no valid tag of the other game ("), std::string::npos) << log;
            EXPECT_EQ(log.find("the meeting is not authenticated"), std::string::npos) << log;
        }
        for (int which : {0, 1}) {
            EXPECT_LE(genuine_readies[which], 60u) << "side " << which;
            EXPECT_LE(genuine[which], 2000u) << "side " << which;
        }
    }

    bool side(uint16_t port, int& which) const {
        which = port == zero.port ? 0 : port == one.port ? 1 : -1;
        return which >= 0;
    }
    void play(const std::string& extra, const std::function<void(Attacked&)>& attack) {
        Processes processes;
        attacker = std::thread([&] { attack(*this); });
        processes.pids = {zero.install.spawn(zero.env("rollback", 0, one.port, extra)),
                          one.install.spawn(one.env("rollback", 1, zero.port, extra))};
        const bool ended = processes.waitAll(240s);
        stop = true;
        attacker.join();
        ASSERT_TRUE(ended) << zero.install.log() << one.install.log();
    }
    // Both games played the match to its end in sync, on the same frames.
    void expectInSync() {
        for (const Side* game : {&zero, &one}) {
            const std::string log = game->install.log();
            EXPECT_NE(log.find("netplay: match 1 in sync with rollback"), std::string::npos) << log;
            EXPECT_NE(log.find("netplay: leaving the match in sync at frame "), std::string::npos)
                << log;
            EXPECT_EQ(log.find("DESYNC"), std::string::npos) << log;
            EXPECT_NE(log.find("dbg: title: match ok"), std::string::npos) << log;
        }
        const auto a = lines(zero.netLog());
        const auto b = lines(one.netLog());
        ASSERT_FALSE(a.empty() || b.empty());
        const uint32_t last = std::min(a.rbegin()->first, b.rbegin()->first);
        EXPECT_GE(last, 500u);
        for (uint32_t frame = 0; frame < last; ++frame) {
            ASSERT_TRUE(a.count(frame) && b.count(frame)) << frame;
            ASSERT_EQ(a.at(frame).state, b.at(frame).state) << "frame " << frame;
            ASSERT_EQ(a.at(frame).local, b.at(frame).remote) << "frame " << frame;
        }
    }
};

const std::string MATCH = "TQT_TITLE_MATCH=600 TQT_TITLE_PACED=1 TQT_NET_LAG=20";
// The secret both launchers would have derived from the server's pairing.
const std::string SECRET = "TQT_NET_SECRET=5be1c0de5be1c0de5be1c0de5be1c0de9a9a9a9a9a9a9a9a";
// The flood must fit inside the match however slowly a loaded machine sends it.
const std::string LONG_MATCH = "TQT_TITLE_MATCH=3600 TQT_TITLE_PACED=1 TQT_NET_LAG=20";

TEST(ForgedDatagrams, AnAttackerOnThePathCannotChangeInputsOrChecks) {
    Attacked game;
    if (!game.tap.ok()) {
        GTEST_SKIP() << "raw sockets need root";
    }
    game.play(MATCH, [](Attacked& g) {
        Seen seen;
        uint16_t from = 0, to = 0;
        std::vector<uint8_t> payload;
        while (!g.stop) {
            int sender = -1, receiver = -1;
            if (!g.tap.next(from, to, payload) || !g.side(from, sender) || !g.side(to, receiver) ||
                payload.size() < netplay::HEADER_BYTES ||
                std::memcmp(payload.data(), netplay::MAGIC, 4) != 0) {
                continue;
            }
            const uint8_t type = payload[4];
            const uint16_t match = static_cast<uint16_t>(payload[6] | payload[7] << 8);
            if (type == netplay::READY) {
                netplay::ReadyBody body;
                if (netplay::ReadReady(payload.data(), payload.size(), body) &&
                    body.has_public_value) {
                    seen.nonce[sender] = body.nonce;
                    seen.public_value[sender].assign(body.public_value.begin(),
                                                     body.public_value.end());
                    seen.ready_match = match;
                }
                continue;
            }
            if (seen.public_value[0].empty() || seen.public_value[1].empty() ||
                payload.size() < 25 + netplay::TAG_BYTES) {
                continue;
            }
            const std::vector<uint8_t> key = guessedKey(seen);
            const uint8_t* seen_tag = payload.data() + payload.size() - netplay::TAG_BYTES;
            netplay::Message forged;
            if (type == netplay::INPUTS) {
                // Inputs of frames the sender has not sent yet: taken, they never change again.
                netplay::InputsBody body;
                netplay::ReadInputs(payload.data(), payload.size() - netplay::TAG_BYTES, body);
                body.first += static_cast<uint32_t>(body.records.size());
                body.records.assign(8, {0x3F, 0x11223344});
                netplay::BuildInputs(forged, static_cast<uint8_t>(sender), match, body);
            } else if (type == netplay::CHECK) {
                netplay::CheckBody body;
                netplay::ReadCheck(payload.data(), payload.size() - netplay::TAG_BYTES, body);
                body.state_hash ^= 0x5A5A5A5A;
                netplay::BuildCheck(forged, netplay::CHECK, static_cast<uint8_t>(sender), match,
                                    body);
            } else {
                continue;
            }
            // With the guessed key's tag, and with the tag the real datagram carried.
            netplay::Message reused = forged;
            appendTag(forged, key);
            std::memcpy(reused.data + reused.length, seen_tag, netplay::TAG_BYTES);
            reused.length += static_cast<int32_t>(netplay::TAG_BYTES);
            for (const netplay::Message* message : {&forged, &reused}) {
                g.tap.send(from, to, message->data, static_cast<size_t>(message->length));
                ++g.sent;
            }
        }
    });
    EXPECT_GE(game.sent.load(), 200u);
    game.expectInSync();
    for (const Side* side : {&game.zero, &game.one}) {
        const std::string log = side->install.log();
        EXPECT_NE(log.find(": no valid tag of the other game ("), std::string::npos) << log;
        EXPECT_NE(log.find("netplay: datagrams dropped in match 1: "), std::string::npos) << log;
    }
}

TEST(ForgedDatagrams, AFloodOfGarbageAndSpoofedDatagramsLeavesTheMatchInSyncAndTheLogBounded) {
    Attacked game;
    if (!game.tap.ok()) {
        GTEST_SKIP() << "raw sockets need root";
    }
    game.play(LONG_MATCH, [](Attacked& g) {
        // Starts once the match is under way: the first inputs between the two games.
        uint16_t from = 0, to = 0;
        std::vector<uint8_t> payload;
        int sender = -1, receiver = -1;
        while (!g.stop) {
            if (g.tap.next(from, to, payload) && g.side(from, sender) && g.side(to, receiver) &&
                payload.size() > 8 && payload[4] == netplay::INPUTS) {
                break;
            }
        }
        int error = 0;
        const ws::Socket own = ws::OpenUdp({ws::LOOPBACK, 0}, error);
        std::mt19937 random(7);
        const uint16_t ports[2] = {g.zero.port, g.one.port};
        uint8_t bytes[200];
        for (uint32_t i = 0; i < 500'000 && !g.stop; ++i) {
            const int target = static_cast<int>(i & 1);
            const size_t length = random() % sizeof bytes;
            for (size_t at = 0; at < length; ++at) {
                bytes[at] = static_cast<uint8_t>(random());
            }
            switch (i / 2 % 4) {
            case 0: // plain garbage from another address
                ws::SendTo(own, bytes, length, {ws::LOOPBACK, ports[target]}, error);
                break;
            case 1: // garbage from the other game's address
                g.tap.send(ports[1 - target], ports[target], bytes, length);
                break;
            case 2: // a header of this match's inputs, then garbage
                if (length >= 8) {
                    std::memcpy(bytes, payload.data(), 8);
                    bytes[5] = static_cast<uint8_t>(1 - target);
                }
                g.tap.send(ports[1 - target], ports[target], bytes, length);
                break;
            default: // short ones
                g.tap.send(ports[1 - target], ports[target], bytes, length % 8);
                break;
            }
            ++g.sent;
        }
        ws::Close(own);
    });
    EXPECT_EQ(game.sent.load(), 500'000u);
    game.expectInSync();
    for (const Side* side : {&game.zero, &game.one}) {
        const std::string log = side->install.log();
        // A few lines of each kind, then only the counts.
        EXPECT_LE(count(log, "netplay: dropped a datagram of "), 5u * 8) << log;
        EXPECT_NE(log.find(": shorter than a header ("), std::string::npos) << log;
        EXPECT_NE(log.find(": not from the other game's address ("), std::string::npos) << log;
        EXPECT_NE(log.find(": no valid tag of the other game ("), std::string::npos) << log;
        EXPECT_NE(log.find("netplay: datagrams dropped in match 1: "), std::string::npos) << log;
        EXPECT_LT(log.size(), 256u * 1024) << "the log grew with the flood";
    }
}

// An attacker's READY: its own nonce, no setup and its own public value.
netplay::Message attackerReady(int side, uint16_t match, uint32_t nonce,
                               const netplay::KeyPair& keys) {
    netplay::Message ready;
    netplay::BuildReady(ready, static_cast<uint8_t>(side), match,
                        {nonce, {}, 1, true, keys.public_value});
    return ready;
}

TEST(ForgedDatagrams, WithTheSecretABlindAttackersReadysChangeNothing) {
    Attacked game;
    if (!game.tap.ok()) {
        GTEST_SKIP() << "raw sockets need root";
    }
    game.play(MATCH + " " + SECRET, [](Attacked& g) {
        // Knows only the two endpoints: READYs from either game's address to the other, from
        // before the games meet to the end, untagged or with a tag of its own making.
        std::mt19937 random(11);
        const uint16_t ports[2] = {g.zero.port, g.one.port};
        uint16_t from = 0, to = 0;
        std::vector<uint8_t> payload;
        int sender = -1;
        auto next_send = std::chrono::steady_clock::now();
        for (uint32_t i = 0; !g.stop;) {
            g.nextGenuine(sender, from, to, payload);
            if (std::chrono::steady_clock::now() < next_send) {
                continue;
            }
            next_send += 10ms; // 100 a second, both ways
            ++i;
            netplay::KeyPair keys;
            netplay::MakeKeyPair(keys);
            const int target = static_cast<int>(i & 1);
            netplay::Message ready =
                attackerReady(1 - target, static_cast<uint16_t>(i / 2 % 2), random() | 1, keys);
            if (i & 2) {
                for (size_t at = 0; at < netplay::TAG_BYTES; ++at) {
                    ready.data[ready.length++] = static_cast<uint8_t>(random());
                }
            }
            g.inject(ports[1 - target], ports[target], ready);
        }
    });
    EXPECT_GE(game.sent.load(), 60u);
    game.expectKeptOutOfTheMeeting();
}

TEST(ForgedDatagrams, WithTheSecretAnAttackerWhoAnswersReadyFirstGetsNoInputIn) {
    Attacked game;
    if (!game.tap.ok()) {
        GTEST_SKIP() << "raw sockets need root";
    }
    game.play(MATCH + " " + SECRET, [](Attacked& g) {
        // Reads the path: answers each game's READY at once with its own, as the other game,
        // and relays each game's inputs with buttons of its own, tagged with the key it would
        // share with the receiver had that game taken its READY.
        netplay::KeyPair keys;
        netplay::MakeKeyPair(keys);
        const uint32_t nonce = 0xA77AC001;
        uint32_t game_nonce[2] = {};
        netplay::PublicValue game_value[2] = {};
        bool seen[2] = {false, false};
        uint16_t from = 0, to = 0;
        std::vector<uint8_t> payload;
        int sender = -1;
        while (!g.stop) {
            if (!g.nextGenuine(sender, from, to, payload) ||
                payload.size() < netplay::HEADER_BYTES ||
                std::memcmp(payload.data(), netplay::MAGIC, 4) != 0) {
                continue;
            }
            const uint8_t type = payload[4];
            const uint16_t match = static_cast<uint16_t>(payload[6] | payload[7] << 8);
            if (type == netplay::READY) {
                netplay::ReadyBody body;
                if (netplay::ReadReady(payload.data(), payload.size(), body) &&
                    body.has_public_value) {
                    game_nonce[sender] = body.nonce;
                    game_value[sender] = body.public_value;
                    seen[sender] = true;
                    // As the other game, to the one that sent it.
                    g.inject(to, from, attackerReady(1 - sender, match, nonce, keys));
                }
                continue;
            }
            const int receiver = 1 - sender;
            if (type != netplay::INPUTS || !seen[receiver] ||
                payload.size() < 25 + netplay::TAG_BYTES) {
                continue;
            }
            // The key the receiver would hold had it met the attacker for this match.
            const uint32_t p1 = receiver == 0 ? game_nonce[0] : nonce;
            const uint32_t p2 = receiver == 0 ? nonce : game_nonce[1];
            netplay::DatagramKey key;
            if (!netplay::DeriveDatagramKey(keys, game_value[receiver], p1, p2,
                                            static_cast<uint16_t>(match - 1), {}, key)) {
                continue;
            }
            netplay::InputsBody body;
            netplay::ReadInputs(payload.data(), payload.size() - netplay::TAG_BYTES, body);
            for (netplay::InputRecord& record : body.records) {
                record.buttons = 0x0000FFFF;
            }
            netplay::Message relayed;
            netplay::BuildInputs(relayed, static_cast<uint8_t>(sender), match, body);
            netplay::MakeTag(key, relayed.data, static_cast<size_t>(relayed.length),
                             relayed.data + relayed.length);
            relayed.length += static_cast<int32_t>(netplay::TAG_BYTES);
            g.inject(from, to, relayed);
        }
    });
    EXPECT_GE(game.sent.load(), 200u);
    game.expectKeptOutOfTheMeeting();
}

} // namespace
