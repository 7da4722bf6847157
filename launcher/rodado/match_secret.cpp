/*
 * Derives the shared secret of a match from the messages both launchers received, so each computes
 * the same text without exchanging it.
 */
#include "launcher/rodado/match_secret.h"

#include <QCryptographicHash>
#include <QJsonValue>
#include <QMessageAuthenticationCode>

namespace {

// The seed as the server sent it; both launchers read the same JSON number the same way.
QByteArray seedText(const QJsonObject& go) {
    const QJsonValue seed = go.value(QLatin1String("seed"));
    // Written in plain digits: 1234567 stays "1234567", where the default format would shorten it
    // to "1.23457e+06" and lose digits.
    return seed.isDouble() ? QByteArray::number(seed.toDouble(), 'f', 0) : QByteArray();
}

} // namespace

QString matchSecret(const QString& match, const QJsonObject& peer, const QJsonObject& go) {
    const QJsonValue key = peer.value(QLatin1String("key"));
    // A match_peer message left from another match must not key this one.
    if (match.isEmpty() || peer.value(QLatin1String("match")).toString() != match ||
        !key.isString() || key.toString().isEmpty()) {
        return {};
    }
    const QByteArray keying = key.toString().toUtf8() + '\n' + seedText(go);
    const QByteArray message = QByteArrayLiteral("TQBR meeting secret\n") + match.toUtf8();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message, keying, QCryptographicHash::Sha256).toHex());
}
