/*
 * Builds small executable headers in memory and checks what GameInfo::identifyXbe says about them.
 * Xbe holds the header fields and lays them out as bytes, brevane() makes a catalogue entry whose
 * digest comes from the supported bytes, and longText() puts a short reason into the full message.
 * A test changes a field, the digest no longer matches, and the remaining fields decide which
 * reason is given. An empty answer means the file is accepted.
 */
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include "launcher/core/game_catalog.h"

namespace {

// The header stores addresses in memory, not file offsets: the certificate's 0x10178 minus this
// base gives offset 0x178.
constexpr uint32_t BASE = 0x10000;
constexpr uint32_t CERT_OFFSET = 0x178;
constexpr uint32_t SUPPORTED_TIME = 1000000000; // 2001-09-09
constexpr uint32_t OTHER_TIME = 1011225600;     // 2002-01-17

// Writes the lowest byte first: 0x54510001 becomes 01 00 51 54. The four bytes must already exist
// in the array.
void put32(QByteArray& bytes, int at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// The defaults describe the right game, region and version with another build time, so a test sets
// just the field it is about.
struct Xbe {
    uint32_t titleId = 0x54510001;
    QString name = QStringLiteral("Brevane");
    uint32_t region = 1;
    uint32_t version = 2;
    uint32_t time = OTHER_TIME;
    uint32_t certificateAddress = BASE + CERT_OFFSET;

    QByteArray bytes() const {
        // 0x178 + 0x1D0 makes 840 bytes, filled with zeros so that a field not written below reads
        // as zero.
        QByteArray out(CERT_OFFSET + 0x1D0, '\0');
        out.replace(0, 4, "XBEH");
        put32(out, 0x104, BASE);
        put32(out, 0x114, time);
        put32(out, 0x118, certificateAddress);
        // The certificate is written at this fixed offset whatever certificateAddress says, so
        // changing the address sends the reader elsewhere without moving the data.
        put32(out, CERT_OFFSET + 0x08, titleId);
        for (int i = 0; i < name.size(); ++i) {
            // Names take two bytes a character. The low byte is written and the high one stays
            // zero, so a test name must keep to Latin-1.
            out[CERT_OFFSET + 0x0C + 2 * i] = static_cast<char>(name[i].unicode());
        }
        put32(out, CERT_OFFSET + 0xA0, region);
        put32(out, CERT_OFFSET + 0xAC, version);
        return out;
    }
};

GameInfo brevane(const QByteArray& supported) {
    GameInfo game;
    game.title = QStringLiteral("Tessik Quorl: Brevane");
    game.shortTitle = QStringLiteral("Brevane");
    game.edition = QStringLiteral("Xbox, USA");
    game.titleId = QStringLiteral("54510001");
    // Stored in capitals, so the comparison has to ignore letter case to accept the supported
    // file.
    game.xbeSha1 = QString::fromLatin1(
        QCryptographicHash::hash(supported, QCryptographicHash::Sha1).toHex().toUpper());
    game.xbeTime = SUPPORTED_TIME;
    game.xbeVersion = 2;
    return game;
}

// The title and edition are spelled out here and must match the ones set in brevane().
QString longText(const QString& reason) {
    return "This disc is " + reason +
           ", not Tessik Quorl: Brevane (Xbox, USA): BRUX Rodado's Brevane is made from that "
           "release only. Another release's code is laid out differently, so the game would "
           "crash with it (and could not play the release everyone else has online). Use a disc "
           "image of Tessik Quorl: Brevane (Xbox, USA): Build game extracts it over this one.";
}

} // namespace

TEST(IdentifyXbe, SupportedReleaseAndMissingDigestAreAccepted) {
    Xbe supported;
    supported.time = SUPPORTED_TIME;
    const GameInfo game = brevane(supported.bytes());
    // Starts as true so that a false afterwards proves the function wrote it.
    bool modified = true;
    EXPECT_EQ(game.identifyXbe(supported.bytes(), &modified), ""); // digest ignores case
    EXPECT_FALSE(modified);
    GameInfo noDigest = game;
    // Without a digest there is nothing to compare, so even bytes with no header are accepted. The
    // second argument may be left out.
    noDigest.xbeSha1.clear();
    EXPECT_EQ(noDigest.identifyXbe("anything"), "");
}

TEST(IdentifyXbe, EachReasonInsideTheLongText) {
    Xbe supported;
    supported.time = SUPPORTED_TIME;
    const GameInfo game = brevane(supported.bytes());

    // Applies one change to a default Xbe and returns its bytes.
    const auto with = [](auto change) {
        Xbe xbe;
        change(xbe);
        return xbe.bytes();
    };
    // The region is a set of bits: 1 is North America, 2 Japan and 4 the PAL countries. A value of
    // 7 includes North America and so counts as another build, while 0x100 has none of the three.
    // The magic is judged before the version, so a version 9 file starting with MZ is not called a
    // later print. Its replacement is given with a length because it contains zero bytes.
    const struct {
        const char* name;
        QByteArray bytes;
        QString reason;
    } cases[] = {
        {"empty", QByteArray(), "not an Xbox game's default.xbe"},
        {"no magic", with([](Xbe& x) { x.version = 9; }).replace(0, 4, QByteArray("MZ\0\0", 4)),
         "not an Xbox game's default.xbe"},
        {"certificate below base", with([](Xbe& x) { x.certificateAddress = BASE; }),
         "not an Xbox game's default.xbe"},
        {"another game", with([](Xbe& x) {
             // The message prints the ID in hexadecimal without leading zeros, so 0x0A0B0C reads
             // A0B0C.
             x.titleId = 0x0A0B0C;
             x.name = QStringLiteral("Other Title");
         }),
         "another game, Other Title (title ID A0B0C)"},
        {"earlier print", with([](Xbe& x) { x.version = 1; }),
         "an earlier print of Tessik Quorl: Brevane (version 1, built 2002-01-17)"},
        {"later print", with([](Xbe& x) { x.version = 3; }),
         "a later print of Tessik Quorl: Brevane (version 3, built 2002-01-17)"},
        {"another build", with([](Xbe&) {}),
         "another build of Tessik Quorl: Brevane (version 2, built 2002-01-17)"},
        {"several regions with NA", with([](Xbe& x) { x.region = 7; }),
         "another build of Tessik Quorl: Brevane (version 2, built 2002-01-17)"},
        {"PAL", with([](Xbe& x) { x.region = 4; }),
         "the PAL release of Tessik Quorl: Brevane (Europe, Australia)"},
        {"Japan", with([](Xbe& x) { x.region = 2; }),
         "the Japanese release of Tessik Quorl: Brevane"},
        {"no region", with([](Xbe& x) { x.region = 0x100; }),
         "another region's release of Tessik Quorl: Brevane"},
    };
    for (const auto& c : cases) {
        // Set to true again for each case, so that every refusal has to clear it.
        bool modified = true;
        EXPECT_EQ(game.identifyXbe(c.bytes, &modified), longText(c.reason)) << c.name;
        EXPECT_FALSE(modified) << c.name;
    }
}

TEST(IdentifyXbe, SameBuildWithChangesIsAModifiedCopy) {
    Xbe supported;
    supported.time = SUPPORTED_TIME;
    const GameInfo game = brevane(supported.bytes());
    Xbe patched = supported;
    // The build time still equals the supported one, and that outweighs the version: 7 is reported
    // as a change to the same build, not as a later print.
    patched.version = 7;
    bool modified = false;
    EXPECT_EQ(game.identifyXbe(patched.bytes(), &modified),
              "This disc is a modified copy of Tessik Quorl: Brevane (Xbox, USA): the same build "
              "of the game, with changes (a patch for a modded console, say). It may work, or "
              "crash where it was changed.");
    EXPECT_TRUE(modified);
}

TEST(IdentifyXbe, TruncatedCertificateReadsMissingFieldsAsZero) {
    Xbe xbe;
    xbe.titleId = 0x11;
    // 0x198 bytes stay: the title ID at 0x180 and the first 20 bytes of the name field at 0x184.
    // The expected text has nothing between the comma and the bracket, so a name field that is cut
    // short counts as empty.
    const QByteArray cut = xbe.bytes().left(CERT_OFFSET + 0x20); // title id kept, name cut off
    GameInfo game = brevane(QByteArray("x"));
    EXPECT_EQ(game.identifyXbe(cut), longText("another game,  (title ID 11)"));
}
