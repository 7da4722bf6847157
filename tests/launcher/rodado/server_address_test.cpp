/*
 * Checks small helpers that need neither a server nor a running client. Server addresses are split
 * into host, port and a plain flag, and certificate fingerprints are cleaned and formatted, each
 * compared with fixed expected results. Further tests fold IPv4 addresses out of their IPv6 form,
 * ask for the link type of addresses that have none, and pin the numbers and names of the client
 * states. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "launcher/rodado/fingerprint.h"
#include "launcher/rodado/server_address.h"

namespace {

struct AddressCase {
    const char* text;
    const char* host;
    quint16 port;
    bool plain;
};

// A port counts only from 1 to 65535. With 0, "abc", nothing or 70000 after the colon, that text
// is cut off and 7777 is used. A colon with no host before it is not a separator, so ":7000" stays
// whole as the host. An address without a known scheme is not plain, and an empty host is returned
// as it is.
TEST(ServerAddress, SchemeHostAndPort) {
    const AddressCase cases[] = {
        {"tcp://127.0.0.1:7000", "127.0.0.1", 7000, true},
        {"tls://example.net", "example.net", 7777, false},
        {"example.net", "example.net", 7777, false},
        {"example.net:0", "example.net", 7777, false},
        {"example.net:abc", "example.net", 7777, false},
        {"example.net:", "example.net", 7777, false},
        {"example.net:70000", "example.net", 7777, false},
        {"example.net:65535", "example.net", 65535, false},
        {":7000", ":7000", 7777, false},
        {"TCP://host:1", "TCP://host", 1, false}, // the scheme is case-sensitive
        {"tcp://", "", 7777, true},
    };
    for (const AddressCase& c : cases) {
        const ServerAddress parsed = parseServerAddress(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(parsed.port, c.port) << c.text;
        EXPECT_EQ(parsed.plain, c.plain) << c.text;
    }
}

TEST(Fingerprint, NormalizeAndFormat) {
    // Only hex digits survive, in lower case: the spaces, colons, "zz" and the dash all go, which
    // leaves abcd0f19.
    EXPECT_EQ(normalizeFingerprint(QStringLiteral(" AB:cd:0F zz-19 ")), QStringLiteral("abcd0f19"));
    // Digits are taken in pairs, so the seventh one, having no partner, is dropped.
    EXPECT_EQ(formatFingerprint(QStringLiteral("abcd0f1")), QStringLiteral("AB:CD:0F"));
    EXPECT_EQ(formatFingerprint(QString()), QString());
    const QString full = QStringLiteral("00112233445566778899aabbccddeeff"
                                        "00112233445566778899aabbccddeeff");
    const QString display = formatFingerprint(full);
    // 64 hex digits make 32 pairs with 31 colons between them: 64 + 31 = 95 characters, the same
    // as 32 * 3 - 1.
    EXPECT_EQ(display.size(), 32 * 3 - 1);
    EXPECT_TRUE(display.startsWith(QStringLiteral("00:11:22")));
    EXPECT_EQ(normalizeFingerprint(display), full);
}

} // namespace

#include <QMetaEnum>

#include "launcher/rodado/net_address.h"
#include "launcher/rodado/server_client.h"

namespace {

TEST(NetAddress, MappedAddressesFoldAndUnknownOnesHaveNoLink) {
    EXPECT_EQ(unmapIpv4(QHostAddress(QStringLiteral("::ffff:10.1.2.3"))),
              QHostAddress(QStringLiteral("10.1.2.3")));
    EXPECT_EQ(unmapIpv4(QHostAddress(QStringLiteral("2001:db8::1"))),
              QHostAddress(QStringLiteral("2001:db8::1")));
    // An empty link type is the answer for a null address, for loopback even in its mapped form,
    // and for an address out of a block reserved for documentation.
    EXPECT_EQ(linkTypeOf(QHostAddress()), QString());
    EXPECT_EQ(linkTypeOf(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))), QString());
    EXPECT_EQ(linkTypeOf(QHostAddress(QStringLiteral("203.0.113.250"))), QString());
}

// The numbers matter because code compares states by rank: the fixture waits for a state of at
// least Rodado, which must include LoggedIn. The names are looked up through Qt's meta-object
// data.
TEST(ServerClientState, ValuesAndNames) {
    const QMetaEnum names = QMetaEnum::fromType<ServerClient::State>();
    const struct {
        ServerClient::State state;
        int value;
        const char* name;
    } cases[] = {{ServerClient::Offline, 0, "Offline"},
                 {ServerClient::Connecting, 1, "Connecting"},
                 {ServerClient::Rodado, 2, "Rodado"},
                 {ServerClient::LoggedIn, 3, "LoggedIn"}};
    for (const auto& c : cases) {
        EXPECT_EQ(int(c.state), c.value);
        EXPECT_STREQ(names.valueToKey(c.value), c.name);
    }
}

} // namespace
