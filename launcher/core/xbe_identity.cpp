// GameInfo::identifyXbe: a player's default.xbe against the release the runtime is made from.
#include "launcher/core/game_catalog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>

#include <span>

#include "formats/xbe_header.h"

namespace {

using namespace formats::xbe;

// Where the title name ends, counted from the certificate's start; a name unit takes two bytes.
constexpr qint64 CERT_TITLE_NAME_END = CERT_TITLE_NAME_AT + 2 * CERT_TITLE_NAME_UNITS;

QString tr(const char* text) {
    return QCoreApplication::translate("Game", text);
}

// Little-endian field; anything outside the bytes (or at a negative offset) reads as 0.
uint32_t readU32(const QByteArray& bytes, qint64 offset) {
    const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        size_t(bytes.size()));
    return offset < 0 ? 0 : ReadU32(view, uint64_t(offset)).value_or(0);
}

QString readTitleName(const QByteArray& bytes, qint64 certificate) {
    // The whole name field has to lie inside the bytes, so the loop below can index them
    // unchecked. A certificate offset of zero or less gives an empty name.
    if (certificate <= 0 || bytes.size() < certificate + CERT_TITLE_NAME_END) {
        return {};
    }
    QString name;
    for (qint64 i = 0; i < qint64{CERT_TITLE_NAME_UNITS}; ++i) {
        const qint64 at = certificate + CERT_TITLE_NAME_AT + 2 * i;
        const auto low = static_cast<unsigned char>(bytes[at]);
        const auto high = static_cast<unsigned char>(bytes[at + 1]);
        // Low byte first: 0x48 0x00 becomes 0x0048, the letter H. A zero unit ends the name early;
        // a name that fills the field has none.
        const auto unit = static_cast<char16_t>(low | high << 8);
        if (unit == 0) {
            break;
        }
        name.append(QChar(unit));
    }
    return name;
}

} // namespace

// An empty result means the file is accepted. The SHA-1 alone decides that; the header fields read
// afterwards only choose the words that explain a mismatch, and whether it counts as a modified
// copy.
QString GameInfo::identifyXbe(const QByteArray& bytes, bool* modifiedCopy) const {
    if (modifiedCopy) {
        *modifiedCopy = false;
    }
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    // A catalog entry without a hash accepts any file.
    if (xbeSha1.isEmpty() || xbeSha1.compare(digest, Qt::CaseInsensitive) == 0) {
        return {};
    }

    const uint32_t base = readU32(bytes, BASE_AT);
    const uint32_t stamp = readU32(bytes, TIME_STAMP_AT);
    const uint32_t certificateAddress = readU32(bytes, CERTIFICATE_AT);
    // The header holds memory addresses, so subtracting the base gives the offset in the file:
    // 0x10178 with base 0x10000 is 0x178. The signed 64-bit type lets an address below the base
    // come out negative instead of wrapping round.
    const qint64 certificate = qint64{certificateAddress} - qint64{base};
    const uint32_t certTitleId = readU32(bytes, certificate + CERT_TITLE_ID_AT);
    const uint32_t region = readU32(bytes, certificate + CERT_REGION_AT) & 0xFF;
    const uint32_t version = readU32(bytes, certificate + CERT_VERSION_AT);
    const QString built =
        QDateTime::fromSecsSinceEpoch(stamp, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"));

    QString reason;
    // The order of the tests matters: title ID and region mean something only once the magic and
    // the certificate address hold, and the region only within the same game.
    if (!bytes.startsWith("XBEH") || certificateAddress <= base) {
        reason = tr("not an Xbox game's default.xbe");
    } else if (certTitleId != titleId.toUInt(nullptr, 16)) {
        reason =
            tr("another game, %1 (title ID %2)")
                .arg(readTitleName(bytes, certificate), QString::number(certTitleId, 16).toUpper());
    } else if (region & REGION_NORTH_AMERICA) {
        // The same build time under a different hash means the same build with changed bytes. This
        // is the one path that sets modifiedCopy, which lets the caller offer to go on. An xbeTime
        // of 0 is no known time and never matches.
        if (xbeTime != 0 && xbeTime == stamp) {
            if (modifiedCopy) {
                *modifiedCopy = true;
            }
            return tr("This disc is a modified copy of %1 (%2): the same build of the game, with "
                      "changes (a patch for a modded console, say). It may work, or crash where "
                      "it was changed.")
                .arg(title, edition);
        }
        // With xbeVersion 2, version 1 is an earlier print, 3 a later one, and 2 is another build,
        // told apart by its date.
        const char* text = version < xbeVersion   ? "an earlier print of %1 (version %2, built %3)"
                           : version > xbeVersion ? "a later print of %1 (version %2, built %3)"
                                                  : "another build of %1 (version %2, built %3)";
        reason = tr(text).arg(title, QString::number(version), built);
    } else if (region & REGION_REST_OF_WORLD) {
        // A disc for several regions is named after the first test it meets, so one that also has
        // the North American bit never gets here.
        reason = tr("the PAL release of %1 (Europe, Australia)").arg(title);
    } else if (region & REGION_JAPAN) {
        reason = tr("the Japanese release of %1").arg(title);
    } else {
        reason = tr("another region's release of %1").arg(title);
    }
    return tr("This disc is %1, not %2 (%3): BRUX Rodado's %4 is made from that release only. "
              "Another release's code is laid out differently, so the game would crash with it "
              "(and could not play the release everyone else has online). Use a disc image of "
              "%2 (%3): Build game extracts it over this one.")
        .arg(reason, title, edition, shortTitle.isEmpty() ? title : shortTitle);
}
