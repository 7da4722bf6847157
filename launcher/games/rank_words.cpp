/*
 * Builds the word in one pass: a blank or dash only sets a flag, and the next kept character
 * writes the single "-", so "Team  - Slayer!" gives "team-slayer".
 */
#include "launcher/games/rank_words.h"

QString rankWordOf(const QString& title) {
    QString out;
    bool dash = false;
    for (const QChar c : title.trimmed().toLower()) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            if (dash && !out.isEmpty()) {
                out += QLatin1Char('-');
            }
            dash = false;
            out += c;
        } else if (u == ' ' || u == '-') {
            dash = true;
        }
    }
    return out;
}
