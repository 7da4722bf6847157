/*
 * Holds the button tables and turns a ControlsConfig into the text of controls.toml and back.
 * Indexes tie it together: an Xbox button's index 0 to 15 selects its file name, label, default
 * keys and list in config.keys, while a row of padButtonTable selects the entry in config.buttons.
 * Writing renders the whole file and passes it to an atomic write. Reading starts from the
 * defaults and replaces what the file's lines name, so a missing or partial file still gives a
 * complete configuration. The reader understands just the small part of TOML that the writer uses.
 */
#include "launcher/games/controls_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <string>

#include "host/gamepad/gamepad.h"
#include "launcher/core/atomic_file.h"
#include "launcher/core/settings.h"
#include "launcher/games/key_names.h"

namespace {

constexpr int CONTROLS_WRITE_TIMEOUT_MS = 1000;

// Virtual-key codes of one button; a letter's code is its upper-case ASCII value, so 'W' is 87.
// D-pad up, at index 0, gets 38 (the up arrow) and W. The stick clicks at 14 and 15 have no
// default key.
struct DefaultKeys {
    int first;
    int second;
};

// Indexed by Xbox button; 0 is no key.
constexpr DefaultKeys DEFAULT_KEYS[XBOX_BUTTONS] = {
    {38, 'W'}, {40, 'S'}, {37, 'A'}, {39, 'D'}, {'K', 0}, {'L', 0}, {'J', 0}, {'I', 0},
    {'P', 0},  {'U', 0},  {'O', 0},  {32, 0},   {13, 0},  {8, 0},   {0, 0},   {0, 0},
};

// Drops what a TOML basic string cannot hold unescaped, then escapes backslashes and quotes.
QString tomlBasicString(const QString& text) {
    QString out;
    for (const QChar c : text) {
        // A line feed left in the name would break the entry in two, because readControlsFile
        // splits the text into lines before it looks at quotes.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            continue;
        }
        // The name Pad "A" is written as Pad \"A\", and quotedStrings turns it back.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            out += QLatin1Char('\\');
        }
        out += c;
    }
    return out;
}

// The line without a comment that starts outside double quotes.
QString withoutComment(const QString& line) {
    bool inside = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // Steps over the character after a backslash, so that an escaped quote does not end the
        // string. In "a\"#1" # note the first # is still inside and stays; the second one starts
        // the comment.
        if (inside && c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('"')) {
            inside = !inside;
        } else if (!inside && c == QLatin1Char('#')) {
            return line.left(i);
        }
    }
    return line;
}

// The result is also the index into ControlsConfig::buttons; -1 means the name is in no row.
int padRowIndex(const QString& name) {
    const QList<PadButtonRow>& rows = padButtonTable();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].name.compare(name, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

// The position is the button's index everywhere: in the labels, DEFAULT_KEYS, the default buttons
// of padButtonTable and the page's display order, so a new order must be made in all of them. The
// names are the file's own words; renaming one makes its line in an existing [keys] section go
// unread.
const QStringList& xboxButtonNames() {
    static const QStringList names = {
        "up",
        "down",
        "left",
        "right",
        "a",
        "b",
        "x",
        "y",
        "black",
        "white",
        "left_trigger",
        "right_trigger",
        "start",
        "back",
        "left_thumb",
        "right_thumb",
    };
    return names;
}

// Must keep the order of xboxButtonNames. The texts are translated once, at the first call, so a
// translator installed later does not change them.
const QStringList& xboxButtonLabels() {
    static const QStringList labels = {
        QCoreApplication::translate("Controls", "D-pad up"),
        QCoreApplication::translate("Controls", "D-pad down"),
        QCoreApplication::translate("Controls", "D-pad left"),
        QCoreApplication::translate("Controls", "D-pad right"),
        QCoreApplication::translate("Controls", "A"),
        QCoreApplication::translate("Controls", "B"),
        QCoreApplication::translate("Controls", "X"),
        QCoreApplication::translate("Controls", "Y"),
        QCoreApplication::translate("Controls", "Black button"),
        QCoreApplication::translate("Controls", "White button"),
        QCoreApplication::translate("Controls", "Left trigger"),
        QCoreApplication::translate("Controls", "Right trigger"),
        QCoreApplication::translate("Controls", "Start"),
        QCoreApplication::translate("Controls", "Back"),
        QCoreApplication::translate("Controls", "Left stick click"),
        QCoreApplication::translate("Controls", "Right stick click"),
    };
    return labels;
}

// Ignores case, so "Left_Trigger" in a file edited by hand still gives 10. Returns -1 for an
// unknown or empty name.
int xboxButtonIndex(const QString& name) {
    const QStringList& names = xboxButtonNames();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The last value of a row is an index into xboxButtonNames: south has 4, "a", and right_shoulder
// has 8, "black"; -1 presses nothing. The row order also ties ControlsConfig::buttons to the
// page's choices, while the file goes by row name. As with the labels, translation happens once.
const QList<PadButtonRow>& padButtonTable() {
    static const QList<PadButtonRow> rows = [] {
        const auto row = [](const char* name, const char* description, const char* examples,
                            int button) {
            return PadButtonRow{
                QLatin1String(name), QCoreApplication::translate("Controls", description),
                *examples ? QCoreApplication::translate("Controls", examples) : QString(), button};
        };
        return QList<PadButtonRow>{
            row("south", "Bottom face button (A / Cross)", "Xbox A, PlayStation cross, Switch B",
                4),
            row("east", "Right face button (B / Circle)", "Xbox B, PlayStation circle, Switch A",
                5),
            row("west", "Left face button (X / Square)", "Xbox X, PlayStation square, Switch Y", 6),
            row("north", "Top face button (Y / Triangle)", "Xbox Y, PlayStation triangle, Switch X",
                7),
            row("right_shoulder", "Right bumper (RB / R1)", "Xbox RB, PlayStation R1, Switch R", 8),
            row("left_shoulder", "Left bumper (LB / L1)", "Xbox LB, PlayStation L1, Switch L", 9),
            row("right_trigger", "Right trigger (RT / R2)", "Xbox RT, PlayStation R2, Switch ZR",
                11),
            row("left_trigger", "Left trigger (LT / L2)", "Xbox LT, PlayStation L2, Switch ZL", 10),
            row("dpad_up", "D-pad up", "", 0),
            row("dpad_down", "D-pad down", "", 1),
            row("dpad_left", "D-pad left", "", 2),
            row("dpad_right", "D-pad right", "", 3),
            row("start", "Menu / Start / Options",
                "Xbox Menu (Start on a 360 pad), PlayStation Options, Switch +", 12),
            row("back", "View / Back / Share",
                "Xbox View (Back on a 360 pad), PlayStation Share or Create, Switch -", 13),
            row("left_stick", "Left stick click (L3)", "", 14),
            row("right_stick", "Right stick click (R3)", "", 15),
            row("misc", "Extra middle button",
                "Xbox Series Share, PlayStation 5 mic, Switch Capture", -1),
            row("paddle1", "Back paddle P1 (upper right)",
                "Xbox Elite P1, DualSense Edge right back button", -1),
            row("paddle2", "Back paddle P2 (lower right)", "Xbox Elite P2, DualSense Edge right Fn",
                -1),
            row("paddle3", "Back paddle P3 (upper left)",
                "Xbox Elite P3, DualSense Edge left back button", -1),
            row("paddle4", "Back paddle P4 (lower left)", "Xbox Elite P4, DualSense Edge left Fn",
                -1),
            row("touchpad", "Touchpad click", "PlayStation", -1),
        };
    }();
    return rows;
}

// Leaves out the zeros of DEFAULT_KEYS, so a list holds real keys alone and its size is the number
// of keys. One entry is added per pad row, which makes buttons as long as padButtonTable from the
// start.
ControlsConfig::ControlsConfig() {
    for (int i = 0; i < XBOX_BUTTONS; ++i) {
        for (const int code : {DEFAULT_KEYS[i].first, DEFAULT_KEYS[i].second}) {
            if (code) {
                keys[static_cast<size_t>(i)].append(code);
            }
        }
    }
    for (const PadButtonRow& row : padButtonTable()) {
        buttons.append(row.defaultButton);
    }
}

QString controlsFilePath() {
    return QDir(settings::dir()).filePath(QStringLiteral("controls.toml"));
}

QByteArray controlsFileText(const ControlsConfig& config) {
    QString text = QStringLiteral(
        "# BRUX Rodado controls. The launcher's Controls page writes this file; a game that is "
        "running reads it again\n"
        "# within a second of a change. The buttons are the original Xbox controller's: up down "
        "left right (the\n"
        "# d-pad), a b x y black white, left_trigger right_trigger, start back, left_thumb "
        "right_thumb (stick clicks).\n"
        "\n"
        "# The keyboard plays as player 1 while the game's window is in front.\n");
    // Has to come before the first section header: in TOML a key after [keys] would belong to that
    // table, and readControlsFile looks for keyboard just outside the sections.
    text += QStringLiteral("keyboard = %1\n\n")
                .arg(config.keyboard ? QStringLiteral("true") : QStringLiteral("false"));
    text += QStringLiteral("# The keys that press each button.\n[keys]\n");
    for (int i = 0; i < XBOX_BUTTONS; ++i) {
        QStringList names;
        // A button without keys is written as "up = []". The line is needed, because a missing one
        // would bring the default keys back at the next read.
        for (const int code : config.keys[static_cast<size_t>(i)]) {
            names.append(QLatin1Char('"') + keyFileName(code) + QLatin1Char('"'));
        }
        text += QStringLiteral("%1 = [%2]\n")
                    .arg(xboxButtonNames()[i], names.join(QStringLiteral(", ")));
    }
    text += QStringLiteral("\n# What each button of a PC controller presses, by where the button "
                           "sits (\"\" nothing).\n[buttons]\n");
    const QList<PadButtonRow>& rows = padButtonTable();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A list shorter than the table counts as "nothing" for the remaining rows, and an index
        // outside 0 to 15 is written as "" as well.
        const int button = config.buttons.value(i, -1);
        const QString name =
            button >= 0 && button < XBOX_BUTTONS ? xboxButtonNames()[button] : QString();
        text += QStringLiteral("%1 = \"%2\"\n").arg(rows[i].name, name);
    }
    text += QStringLiteral(
        "\n# Player 2's controller (the offline versus) by its name; \"\" the second one plugged "
        "in. While a\n"
        "# name is here, every other controller keeps clear of player 2's port.\n[ports]\n");
    // The controller's name is the one free text in the file; the other values are fixed words or
    // key names, so escaping is done here alone.
    text += QStringLiteral("player2 = \"%1\"\n").arg(tomlBasicString(config.player2));
    return text.toUtf8();
}

// On failure the reason from writeFileAtomic is wrapped into a text for the player; error may be
// null and is left alone on success.
bool writeControlsFile(const ControlsConfig& config, QString* error) {
    QString reason;
    if (writeFileAtomic(controlsFilePath(), controlsFileText(config), &reason,
                        CONTROLS_WRITE_TIMEOUT_MS)) {
        return true;
    }
    if (error) {
        *error =
            QCoreApplication::translate("Controls", "Could not save the controls: %1").arg(reason);
    }
    return false;
}

// Skips whatever stands outside quotes, so brackets and commas need no parsing: ["W", "S"] gives W
// and S, and [] gives an empty list.
QStringList quotedStrings(const QString& value) {
    QStringList out;
    qsizetype i = 0;
    while (i < value.size()) {
        if (value[i] != QLatin1Char('"')) {
            ++i;
            continue;
        }
        QString text;
        bool closed = false;
        for (++i; i < value.size(); ++i) {
            const QChar c = value[i];
            if (c == QLatin1Char('"')) {
                closed = true;
                // The break skips the loop's own step, so the closing quote is passed here;
                // otherwise the outer loop would take it for the start of another string.
                ++i;
                break;
            }
            // Undoes the two escapes that tomlBasicString writes. The inner ++i moves to the
            // escaped character, which is then taken as text and cannot close the string.
            if (c == QLatin1Char('\\') && i + 1 < value.size() &&
                (value[i + 1] == QLatin1Char('\\') || value[i + 1] == QLatin1Char('"'))) {
                text += value[++i];
                continue;
            }
            text += c;
        }
        // A string without its closing quote is dropped; those found before it are still returned.
        if (!closed) {
            break;
        }
        out.append(text);
    }
    return out;
}

// Never reports an error: a file that cannot be opened gives the defaults, and a line that is not
// understood is passed over.
ControlsConfig readControlsFile() {
    ControlsConfig config;
    QFile file(controlsFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return config;
    }
    QString text = QString::fromUtf8(file.readAll());
    // A byte order mark left in the text would become part of the first line and keep its key from
    // being recognised.
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        // The comment goes first and the blanks after it, so "[keys] # mine" ends in "]" and is
        // seen as a section. Trimming also takes the carriage return of a Windows line end.
        const QString line = withoutComment(raw).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Covers both a line without "=" (-1) and one that starts with it (0). The first "="
        // splits the line, so a controller's name may contain others.
        if (equals < 1) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (section.isEmpty()) {
            if (key == QLatin1String("keyboard")) {
                // Anything but the exact word false leaves the keyboard on.
                config.keyboard = value != QLatin1String("false");
            }
        } else if (section == QLatin1String("keys")) {
            const int button = xboxButtonIndex(key);
            if (button < 0) {
                continue;
            }
            QList<int>& list = config.keys[static_cast<size_t>(button)];
            // A line for a button replaces its default keys instead of adding to them, so "up =
            // []" leaves it without a key.
            list.clear();
            for (const QString& name : quotedStrings(value)) {
                const int code = keyCodeFromName(name);
                // Keeps the rule of ControlsConfig::keys: names that give code 0, repeats and a
                // third key are dropped. The check is per button, so one key may still be listed
                // under two buttons.
                if (code != 0 && !list.contains(code) && list.size() < MAX_KEYS_PER_BUTTON) {
                    list.append(code);
                }
            }
        } else if (section == QLatin1String("ports")) {
            if (key == QLatin1String("player2")) {
                // value(0) of an empty list is an empty string, which means the second controller
                // plugged in.
                config.player2 = quotedStrings(value).value(0);
            }
        } else if (section == QLatin1String("buttons")) {
            const int row = padRowIndex(key);
            if (row < 0) {
                continue;
            }
            // Makes sure the row exists before it is written; the constructor's list already
            // covers the whole table.
            while (config.buttons.size() <= row) {
                config.buttons.append(-1);
            }
            const QString first = quotedStrings(value).value(0);
            // An empty string, a value without quotes and an unknown button name all end as -1,
            // nothing. A row that the file does not mention keeps its default.
            config.buttons[row] = first.isEmpty() ? -1 : xboxButtonIndex(first);
        }
    }
    return config;
}

QStringList gamepadNames() {
    QStringList names;
    // Starts the gamepad subsystem at first use and leaves it running. If it cannot start, the
    // list is empty, just as with no controller connected.
    if (!host::gamepad::WasInit() && !host::gamepad::InitSubSystem()) {
        return names;
    }
    for (const host::gamepad::JoystickId id : host::gamepad::GetGamepads()) {
        const QString name = QString::fromStdString(host::gamepad::GetGamepadNameForID(id));
        // Two controllers of the same model share one entry, since the file tells controllers
        // apart by name alone.
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}
