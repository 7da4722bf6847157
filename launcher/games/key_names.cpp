/*
 * Translates key codes to and from the names used in files, and to the labels shown to the player.
 * keyCodeFromName and keyFileName are a pair: what the second writes for a code from 1 to 254, the
 * first reads back as the same code. keyDisplayName is for the screen only, since its text can
 * depend on the keyboard layout. The functions share one table of named keys and the same number
 * ranges for function and keypad keys, so a change there reaches both directions.
 */
#include "launcher/games/key_names.h"

#include <string>

#include "host/keyboard_layout/keyboard_layout.h"

namespace {

// The function keys run without a gap from 112 to 135, so their names are computed and not listed
// in the table.
constexpr int FIRST_FUNCTION_KEY = 112; // F1
constexpr int FUNCTION_KEYS = 24;
constexpr int FIRST_NUM_KEY = 96; // Num0
constexpr int MAX_CODE = 254;

// `name` is the file spelling and is matched in any case; changing one makes files that hold the
// old spelling unreadable for that key.
struct NamedKey {
    const char* name;
    int code;
    const char* label; // null: the keyboard layout names it
};

// In table order: down the left half, then down the right half.
constexpr NamedKey NAMED_KEYS[] = {
    {"Up", 38, "Up arrow"},
    {"Down", 40, "Down arrow"},
    {"Left", 37, "Left arrow"},
    {"Right", 39, "Right arrow"},
    {"Space", 32, "Space"},
    {"Enter", 13, "Enter"},
    {"Backspace", 8, "Backspace"},
    {"Tab", 9, "Tab"},
    {"CapsLock", 20, "Caps Lock"},
    {"Shift", 16, "Shift"},
    {"LShift", 160, "Left Shift"},
    {"RShift", 161, "Right Shift"},
    {"Ctrl", 17, "Ctrl"},
    {"LCtrl", 162, "Left Ctrl"},
    {"RCtrl", 163, "Right Ctrl"},
    {"Insert", 45, "Insert"},
    {"Delete", 46, "Delete"},
    {"Home", 36, "Home"},
    {"End", 35, "End"},
    {"PageUp", 33, "Page Up"},
    {"PageDown", 34, "Page Down"},
    {"NumMultiply", 106, "Num *"},
    {"NumAdd", 107, "Num +"},
    {"NumSubtract", 109, "Num -"},
    {"NumDecimal", 110, "Num ."},
    {"NumDivide", 111, "Num /"},
    {"Semicolon", 186, nullptr},
    {"Equals", 187, nullptr},
    {"Comma", 188, nullptr},
    {"Minus", 189, nullptr},
    {"Period", 190, nullptr},
    {"Slash", 191, nullptr},
    {"Grave", 192, nullptr},
    {"LBracket", 219, nullptr},
    {"Backslash", 220, nullptr},
    {"RBracket", 221, nullptr},
    {"Apostrophe", 222, nullptr},
    {"Oem8", 223, nullptr},
    {"Oem102", 226, nullptr},
};

const NamedKey* namedKey(int code) {
    for (const NamedKey& key : NAMED_KEYS) {
        if (key.code == code) {
            return &key;
        }
    }
    return nullptr;
}

bool isCharacterKey(int code) {
    // Capitals only: 97 is 'a' in ASCII, but as a key code it is Num1.
    return (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
}

bool allDigits(QStringView text, int base) {
    // Empty text is refused so that a bare "F" or "0x" does not pass as a number.
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool digit = u >= '0' && u <= '9';
        const bool hex = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!digit && !(base == 16 && hex)) {
            return false;
        }
    }
    return true;
}

// The value of an all-digit text, or -1 once it is larger than `limit`.
int boundedValue(QStringView digits, int base, int limit) {
    // The text must have passed allDigits with the same base. Stopping at the first value over the
    // limit keeps a very long number from overflowing.
    int value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        // Setting bit 0x20 makes a letter lower case: 'B' (0x42) becomes 'b' (0x62), and 0x62 -
        // 0x61 + 10 is 11.
        const int digit = u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
        value = value * base + digit;
        if (value > limit) {
            return -1;
        }
    }
    return value;
}

} // namespace

int keyCodeFromName(const QString& raw) {
    // Spaces around the name are ignored. The forms are tried in turn, and text that fits none of
    // them gives 0.
    const QString text = raw.trimmed();
    if (text.size() == 1) {
        // "a" and "A" both give 65. Any other single character finds no match further down and
        // ends as 0.
        const char16_t u = text[0].toUpper().unicode();
        if (u < 128 && isCharacterKey(u)) {
            return u;
        }
    }
    for (const NamedKey& key : NAMED_KEYS) {
        if (text.compare(QLatin1String(key.name), Qt::CaseInsensitive) == 0) {
            return key.code;
        }
    }
    // "F5" gives 112 - 1 + 5 = 116. "F0" and "F25" are out of range, match no later form and give
    // 0.
    if (text.size() >= 2 && (text[0] == QLatin1Char('F') || text[0] == QLatin1Char('f'))) {
        const QStringView digits = QStringView(text).mid(1);
        if (allDigits(digits, 10)) {
            const int number = boundedValue(digits, 10, FUNCTION_KEYS);
            if (number >= 1) {
                return FIRST_FUNCTION_KEY - 1 + number;
            }
        }
    }
    // "Num7" gives 96 + 7 = 103. Longer names that start the same way, such as "NumAdd", were
    // already found in the table.
    if (text.size() == 4 && text.startsWith(QLatin1String("Num"), Qt::CaseInsensitive) &&
        text[3].unicode() >= '0' && text[3].unicode() <= '9') {
        return FIRST_NUM_KEY + (text[3].unicode() - '0');
    }
    if (text.size() > 2 && text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView digits = QStringView(text).mid(2);
        if (allDigits(digits, 16)) {
            const int value = boundedValue(digits, 16, MAX_CODE);
            // "0xC1" gives 193, while "0x00" and "0xFF" fall outside 1 to 254 and give 0.
            if (value >= 1) {
                return value;
            }
        }
    }
    return 0;
}

QString keyFileName(int code) {
    if (isCharacterKey(code)) {
        return QString(QChar(code));
    }
    if (const NamedKey* key = namedKey(code)) {
        return QLatin1String(key->name);
    }
    if (code >= FIRST_FUNCTION_KEY && code < FIRST_FUNCTION_KEY + FUNCTION_KEYS) {
        return QStringLiteral("F%1").arg(code - FIRST_FUNCTION_KEY + 1);
    }
    if (code >= FIRST_NUM_KEY && code <= FIRST_NUM_KEY + 9) {
        return QStringLiteral("Num%1").arg(code - FIRST_NUM_KEY);
    }
    // Codes without a name are written as at least two hexadecimal digits: 5 becomes "0x05" and
    // 193 becomes "0xC1". Only the digits are put in upper case, so the prefix keeps its small x.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

QString keyDisplayName(int code) {
    if (isCharacterKey(code)) {
        return QString(QChar(code));
    }
    const NamedKey* key = namedKey(code);
    // A named key without a label goes on to the layout lookups below, so the player sees what is
    // printed on their own keyboard and not the file name.
    if (key && key->label) {
        return QLatin1String(key->label);
    }
    if (code >= FIRST_FUNCTION_KEY && code < FIRST_FUNCTION_KEY + FUNCTION_KEYS) {
        return QStringLiteral("F%1").arg(code - FIRST_FUNCTION_KEY + 1);
    }
    if (code >= FIRST_NUM_KEY && code <= FIRST_NUM_KEY + 9) {
        return QStringLiteral("Num %1").arg(code - FIRST_NUM_KEY);
    }
    const char32_t character = host::keyboard_layout::CharacterForVirtualKey(code);
    // Space and the control characters, 0 included, would show as nothing readable, so they are
    // passed over.
    if (character > 32) {
        return QString::fromUcs4(&character, 1);
    }
    // For a key that types no visible character the layout's own name is tried next, and the file
    // name is the last resort, so the label is not left empty.
    const std::string name = host::keyboard_layout::KeyNameForVirtualKey(code);
    if (!name.empty()) {
        return QString::fromStdString(name);
    }
    return keyFileName(code);
}
