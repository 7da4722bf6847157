/*
 * Cuts the text to LOG_FIELD_CHARS UTF-16 units, then walks it by code point, so that escaped()
 * replaces whatever isControl() picks, Unicode line separators included.
 */
#include "launcher/core/log_field.h"

#include <QList>

namespace {

bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

QString escaped(char32_t c) {
    switch (c) {
    case U'\n':
        return QStringLiteral("\\n");
    case U'\r':
        return QStringLiteral("\\r");
    case U'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    if (c < 0x100) {
        // Two hex digits, zero-padded: 0x1B becomes \x1b.
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
}

} // namespace

QString logField(const QString& text) {
    const bool cut = text.size() > LOG_FIELD_CHARS;
    QString kept = cut ? text.left(LOG_FIELD_CHARS) : text;
    // A cut inside a surrogate pair would leave a lone half, so that half goes too.
    if (cut && kept.back().isHighSurrogate()) {
        kept.chop(1);
    }
    QString out;
    out.reserve(kept.size() + 8);
    for (const char32_t c : kept.toUcs4()) {
        if (isControl(c)) {
            out += escaped(c);
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    if (cut) {
        out += QChar(0x2026);
    }
    return out;
}
