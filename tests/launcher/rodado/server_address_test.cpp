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
    EXPECT_EQ(normalizeFingerprint(QStringLiteral(" AB:cd:0F zz-19 ")), QStringLiteral("abcd0f19"));
    EXPECT_EQ(formatFingerprint(QStringLiteral("abcd0f1")), QStringLiteral("AB:CD:0F"));
    EXPECT_EQ(formatFingerprint(QString()), QString());
    const QString full = QStringLiteral("00112233445566778899aabbccddeeff"
                                        "00112233445566778899aabbccddeeff");
    const QString display = formatFingerprint(full);
    EXPECT_EQ(display.size(), 32 * 3 - 1);
    EXPECT_TRUE(display.startsWith(QStringLiteral("00:11:22")));
    EXPECT_EQ(normalizeFingerprint(display), full);
}

} // namespace
