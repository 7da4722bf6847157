/*
 * Reduces fingerprints to bare lower-case hex for comparing and builds the paired form for display
 * from that. The length is not checked here.
 */
#include "launcher/rodado/fingerprint.h"

#include <QCryptographicHash>
#include <QSslCertificate>
#include <QStringList>

QString normalizeFingerprint(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text.toLower()) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            (c >= QLatin1Char('a') && c <= QLatin1Char('f'))) {
            result.append(c);
        }
    }
    return result;
}

QString formatFingerprint(const QString& text) {
    const QString digits = normalizeFingerprint(text).toUpper();
    QStringList pairs;
    // "ab:cd:e" becomes ABCDE and gives AB:CD, since the last E has no partner.
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        pairs.append(digits.mid(i, 2));
    }
    return pairs.join(QLatin1Char(':'));
}

QString certificateFingerprint(const QSslCertificate& certificate) {
    if (certificate.isNull()) {
        return {};
    }
    // toHex writes lower-case digits, so the result already equals its normalized form.
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex());
}
