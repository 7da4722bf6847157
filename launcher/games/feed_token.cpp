/*
 * Makes one random token per process and names the environment variable in which GameProcess
 * passes it on.
 */
#include "launcher/games/feed_token.h"

#include <QRandomGenerator>

namespace {

constexpr int TOKEN_BYTES = 16;

} // namespace

QString feedTokenVariable() {
    return QStringLiteral("BRUX_FEED_TOKEN");
}

QByteArray feedToken() {
    static const QByteArray token = [] {
        QByteArray bytes(TOKEN_BYTES, Qt::Uninitialized);
        // fillRange counts 32-bit words, not bytes: 16 / 4 = 4.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                              TOKEN_BYTES / sizeof(quint32));
        return bytes.toHex();
    }();
    return token;
}
