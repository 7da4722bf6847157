/*
 * Checks the controls file from two sides: readControlsFile, the launcher's own reader, and
 * runtimeRead, a model of the runtime's reader built on toml++. The file tests write the file or
 * supply one by hand, then compare what the readers make of it, including where the two differ.
 * They share one path, so a test first puts the file in the state it needs. The rest cover key
 * names, for the file and for display, and the list of connected gamepads.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>

#include <string>
#include <toml++/toml.h>

#include "host/gamepad/gamepad.h"
#include "launcher/games/controls_file.h"
#include "launcher/games/key_names.h"
#include "tests/fixtures/controls/controls_names.h"
#include "tests/launcher/games/games_test_support.h"

using namespace gamestest;

namespace {

// What a runtime makes of the file: full TOML through toml++, then its rules on top of the
// defaults (no two-key limit, repeats kept).
struct RuntimeControls {
    // While this is false, the other fields still hold their starting values, so tests check it
    // before the rest.
    bool parsed = false;
    bool keyboard = true;
    std::array<QList<int>, XBOX_BUTTONS> keys;
    QList<int> buttons;
    QString player2;
};

// Starts from the defaults and overwrites just what the file names, so a missing table or key
// keeps its default.
RuntimeControls runtimeRead(const QByteArray& text) {
    RuntimeControls out;
    const ControlsConfig defaults;
    out.keys = defaults.keys;
    out.buttons = defaults.buttons;
    toml::table table;
    try {
        table = toml::parse(std::string_view(text.constData(), size_t(text.size())));
    } catch (const toml::parse_error&) {
        return out;
    }
    out.parsed = true;
    // A whole number is accepted as well as true or false: keyboard = 0 turns it off. A value of
    // another type leaves it on.
    if (const auto* on = table["keyboard"].as_boolean()) {
        out.keyboard = on->get();
    } else if (const auto* number = table["keyboard"].as_integer()) {
        out.keyboard = number->get() != 0;
    }
    if (const toml::table* keys = table["keys"].as_table()) {
        for (const auto& [key, value] : *keys) {
            const int button =
                xboxButtonIndex(QString::fromUtf8(key.str().data(), key.str().size()));
            // A negative index must not reach the size_t cast below, where it would become a huge
            // array position. Unknown names such as nosuch end here.
            if (button < 0) {
                continue;
            }
            QList<int>& list = out.keys[size_t(button)];
            // The file's list replaces the default keys, so an empty list leaves the button
            // without a key.
            list.clear();
            // Code 0 means an unknown key name. Such names and values that are not strings are
            // passed over, and the other keys of the list still count.
            const auto add = [&list](const toml::node& node) {
                if (const auto* s = node.as_string()) {
                    const int code = keyCodeFromName(QString::fromStdString(s->get()));
                    if (code) {
                        list.append(code);
                    }
                }
            };
            if (const toml::array* array = value.as_array()) {
                for (const toml::node& element : *array) {
                    add(element);
                }
            } else {
                add(value);
            }
        }
    }
    if (const toml::table* buttons = table["buttons"].as_table()) {
        for (const auto& [key, value] : *buttons) {
            const QString name = QString::fromUtf8(key.str().data(), key.str().size());
            for (qsizetype row = 0; row < padButtonTable().size(); ++row) {
                // Row names match in any letter case, so SOUTH sets the south row. A value that is
                // not a string clears the row with -1.
                if (padButtonTable()[row].name.compare(name, Qt::CaseInsensitive) == 0) {
                    const auto* s = value.as_string();
                    out.buttons[row] = s ? xboxButtonIndex(QString::fromStdString(s->get())) : -1;
                }
            }
        }
    }
    // Looking up player2 in a missing ports table is allowed in toml++ and gives the fallback, an
    // empty name.
    out.player2 = QString::fromStdString(table["ports"]["player2"].value_or(std::string()));
    return out;
}

ControlsConfig writeAndRead(const ControlsConfig& config) {
    QString error;
    EXPECT_TRUE(writeControlsFile(config, &error)) << error.toStdString();
    return readControlsFile();
}

// Element by element: Qt's own list comparison hands memcmp the null data of two empty lists,
// which the sanitizer build stops at.
bool sameList(const QList<int>& a, const QList<int>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool sameConfig(const ControlsConfig& a, const ControlsConfig& b) {
    return a.keyboard == b.keyboard &&
           std::equal(a.keys.begin(), a.keys.end(), b.keys.begin(), sameList) &&
           sameList(a.buttons, b.buttons) && a.player2 == b.player2;
}

} // namespace

TEST(ControlsFile, DefaultsWrittenAndReadBack) {
    testRoot();
    QFile::remove(controlsFilePath());
    const ControlsConfig defaults;
    EXPECT_TRUE(sameConfig(readControlsFile(), defaults));
    const QByteArray text = controlsFileText(defaults);
    const QList<QByteArray> lines = text.split('\n');
    qsizetype header = 0;
    for (int i = 0; i < 5; ++i) {
        // The split removes the line feeds, so one byte per line is added back; the first five
        // lines must come to 393.
        header += lines[i].size() + 1;
    }
    EXPECT_EQ(header, 393);
    EXPECT_TRUE(text.contains("\nkeyboard = true\n\n# The keys that press each button.\n[keys]\n"
                              "up = [\"Up\", \"W\"]\n"));
    EXPECT_TRUE(text.contains("\nback = [\"Backspace\"]\nleft_thumb = []\nright_thumb = []\n"));
    EXPECT_TRUE(text.contains("\n[buttons]\nsouth = \"a\"\n"));
    EXPECT_TRUE(text.contains("\nmisc = \"\"\n"));
    EXPECT_TRUE(
        text.endsWith("\ntouchpad = \"\"\n\n# Player 2's controller (the offline versus) by "
                      "its name; \"\" the second one plugged in. While a\n# name is here, "
                      "every other controller keeps clear of player 2's port.\n[ports]\n"
                      "player2 = \"\"\n"));
    EXPECT_FALSE(text.contains('\r'));
    EXPECT_TRUE(sameConfig(writeAndRead(defaults), defaults));
    EXPECT_EQ(readAll(controlsFilePath()), text);

    const RuntimeControls runtime = runtimeRead(text);
    ASSERT_TRUE(runtime.parsed);
    EXPECT_TRUE(runtime.keyboard);
    EXPECT_EQ(runtime.keys, defaults.keys);
    EXPECT_EQ(runtime.buttons, defaults.buttons);
    EXPECT_EQ(runtime.player2, QString());
}

// The launcher writes the names of the shared list, the ones the runtime reads.
TEST(ControlsFile, NamesAreTheSharedList) {
    std::vector<std::string> keys;
    for (const QString& name : xboxButtonNames()) {
        keys.push_back(name.toStdString());
    }
    // This XBOX_BUTTONS is the shared list of names, not the count that sizes the key arrays.
    EXPECT_EQ(controls_names::sortedNames(keys),
              controls_names::sortedNames(controls_names::XBOX_BUTTONS));
    std::vector<std::string> rows;
    for (const PadButtonRow& row : padButtonTable()) {
        rows.push_back(row.name.toStdString());
    }
    EXPECT_EQ(controls_names::sortedNames(rows),
              controls_names::sortedNames(controls_names::PAD_BUTTONS));
}

// Every player-2 name gives a valid file; control characters are dropped first.
TEST(ControlsFile, PlayerTwoNamesAlwaysMakeValidToml) {
    testRoot();
    struct Case {
        QString name;
        QString stored;
    };
    // The third literal is cut into pieces because e and f are hex digits and would be read as
    // part of the escapes before them. Quotes and backslashes must be escaped in the file: a bare
    // final backslash would swallow the closing quote. U+0085 is kept, although tab, line feed,
    // carriage return, 0x01 and DEL are dropped.
    const QList<Case> cases = {
        {QStringLiteral("Pad \\ \"Pro\""), QStringLiteral("Pad \\ \"Pro\"")},
        {QStringLiteral("Pad #2"), QStringLiteral("Pad #2")},
        {QStringLiteral("a\tb\nc\rd\x01"
                        "e\x7F"
                        "f"),
         QStringLiteral("abcdef")},
        {QStringLiteral("\\\""), QStringLiteral("\\\"")},
        {QString::fromUtf8("Manette \u00e9\u4e2d \u0085"),
         QString::fromUtf8("Manette \u00e9\u4e2d \u0085")},
        {QStringLiteral("ends in \\"), QStringLiteral("ends in \\")},
    };
    for (const Case& c : cases) {
        ControlsConfig config;
        config.player2 = c.name;
        config.keyboard = false;
        // Codes 166 and 5 have no key name, so the file holds them as 0xA6 and 0x05. The empty
        // list must be written too, since a button missing from the file keeps its default keys.
        config.keys[4] = {166, 5};
        config.keys[5] = {96, 135};
        config.keys[6] = {};
        config.buttons[0] = 12;
        config.buttons[16] = 4;
        const ControlsConfig back = writeAndRead(config);
        EXPECT_EQ(back.player2, c.stored);
        const RuntimeControls runtime = runtimeRead(readAll(controlsFilePath()));
        ASSERT_TRUE(runtime.parsed) << c.name.toStdString();
        EXPECT_EQ(runtime.player2, c.stored);
        EXPECT_FALSE(runtime.keyboard);
        EXPECT_EQ(runtime.keys[4], (QList<int>{166, 5}));
        EXPECT_EQ(runtime.buttons[16], 4);
        // The dropped characters do not come back, so the expected name is changed to its stored
        // form before the whole configuration is compared.
        config.player2 = c.stored;
        EXPECT_TRUE(sameConfig(back, config));
    }
    const QByteArray text = readAll(controlsFilePath());
    EXPECT_TRUE(text.contains("\na = [\"0xA6\", \"0x05\"]\nb = [\"Num0\", \"F24\"]\nx = []\n"));
}

TEST(ControlsFile, HandWrittenFilesAsEachReaderSeesThem) {
    testRoot();
    const QByteArray text = "\xEF\xBB\xBF"
                            "keyboard = 0\n"
                            "[keys]\n"
                            "right = [\"Right\", \"D\", \"Left\"]  # a comment\n"
                            "a = \"k\"\n"
                            "nosuch = [\"Q\"]\n"
                            "b = [\"Num 5\", \"num5\", \"NUM5\"]\n"
                            "\n"
                            "[Buttons]\n"
                            "east = \"x\"\n"
                            "[buttons]\n"
                            "SOUTH = \"A\"\n"
                            "west = \"\"\n"
                            "north = \"nothing\"\n"
                            "[ports]\n"
                            "player2 = \"Pad # one\" # trailing\n";
    ASSERT_TRUE(writeAll(controlsFilePath(), text));
    const ControlsConfig launcher = readControlsFile();
    EXPECT_TRUE(launcher.keyboard); // only "false" turns it off here
    // The launcher keeps at most two keys per button, so Left is cut here and appears as 37 in the
    // runtime's list.
    EXPECT_EQ(launcher.keys[3], (QList<int>{39, 'D'}));
    EXPECT_EQ(launcher.keys[4], (QList<int>{'K'}));
    // "Num 5" with a space is no key name. num5 and NUM5 are the same key, 101, kept once here and
    // twice by the runtime.
    EXPECT_EQ(launcher.keys[5], (QList<int>{101}));
    EXPECT_EQ(launcher.buttons[0], 4);
    EXPECT_EQ(launcher.buttons[1], 5); // the [Buttons] table is not [buttons]
    EXPECT_EQ(launcher.buttons[2], -1);
    EXPECT_EQ(launcher.buttons[3], -1);
    EXPECT_EQ(launcher.player2, QStringLiteral("Pad # one"));

    // Cuts off the three bytes of the UTF-8 byte order mark, which the launcher's reader got past
    // by itself.
    const RuntimeControls runtime = runtimeRead(text.mid(3));
    ASSERT_TRUE(runtime.parsed);
    EXPECT_FALSE(runtime.keyboard);
    EXPECT_EQ(runtime.keys[3], (QList<int>{39, 'D', 37}));
    EXPECT_EQ(runtime.keys[5], (QList<int>{101, 101}));
    EXPECT_EQ(runtime.buttons[0], 4);
    EXPECT_EQ(runtime.buttons[1], 5);
    EXPECT_EQ(runtime.player2, QStringLiteral("Pad # one"));
}

TEST(ControlsFile, AFailedWriteKeepsTheOldFile) {
    testRoot();
    ASSERT_TRUE(writeAll(controlsFilePath(), "old"));
    // A directory with the temporary file's name makes creating that file fail. The old file must
    // still be whole, so the writer may not touch it before the temporary file exists.
    QDir().mkpath(controlsFilePath() + QStringLiteral(".tmp"));
    QString error;
    EXPECT_FALSE(writeControlsFile(ControlsConfig(), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not save the controls: cannot create ")))
        << error.toStdString();
    EXPECT_EQ(readAll(controlsFilePath()), "old");
    // Left in place, the directory would make later writes to this path fail as well.
    QDir(controlsFilePath() + QStringLiteral(".tmp")).removeRecursively();
}

TEST(KeyNames, FileNamesAndParsing) {
    struct Case {
        int code;
        const char* file;
    };
    for (const Case c :
         {Case{'K', "K"}, Case{'7', "7"}, Case{32, "Space"}, Case{186, "Semicolon"},
          Case{112, "F1"}, Case{135, "F24"}, Case{96, "Num0"}, Case{105, "Num9"}, Case{166, "0xA6"},
          Case{5, "0x05"}, Case{254, "0xFE"}, Case{160, "LShift"}}) {
        EXPECT_EQ(keyFileName(c.code), QLatin1String(c.file));
        EXPECT_EQ(keyCodeFromName(QLatin1String(c.file)), c.code) << c.file;
    }
    struct Parse {
        const char* text;
        int code;
    };
    // 0 means no key. Case and outer spaces are ignored, but not a space inside a name. F alone is
    // the letter, 70, while F0 and F25 lie outside F1 to F24. 0xFF is refused although 0xFE is
    // accepted above, and leading zeros do not count, so 0x00000041 is 65. F99999999999 is too big
    // for a 32-bit int and must give 0, not a wrapped number.
    for (const Parse p :
         {Parse{"k", 75},          Parse{" pageup ", 33}, Parse{"f12", 123},
          Parse{"F01", 112},       Parse{"F25", 0},       Parse{"F0", 0},
          Parse{"F", 70},          Parse{"F+1", 0},       Parse{"nUm5", 101},
          Parse{"Num 5", 0},       Parse{"Num10", 0},     Parse{"0X1f", 31},
          Parse{"0xFF", 0},        Parse{"0x0", 0},       Parse{"0x", 0},
          Parse{"0x00000041", 65}, Parse{"0x1G", 0},      Parse{"", 0},
          Parse{"?", 0},           Parse{"\xc3\xa9", 0},  Parse{"F99999999999", 0}}) {
        EXPECT_EQ(keyCodeFromName(QString::fromUtf8(p.text)), p.code) << p.text;
    }
}

TEST(KeyNames, DisplayNames) {
    // These names are for display, not for the file: "Num 1" has the kind of space that
    // keyCodeFromName refuses.
    EXPECT_EQ(keyDisplayName(38), QStringLiteral("Up arrow"));
    EXPECT_EQ(keyDisplayName(106), QStringLiteral("Num *"));
    EXPECT_EQ(keyDisplayName(97), QStringLiteral("Num 1"));
    EXPECT_EQ(keyDisplayName(113), QStringLiteral("F2"));
    EXPECT_EQ(keyDisplayName('Q'), QStringLiteral("Q"));
    EXPECT_EQ(keyDisplayName(166), QStringLiteral("0xA6"));
    // The layout names the OEM keys when there is a display (the test display is US).
    if (qEnvironmentVariableIsSet("DISPLAY")) {
        EXPECT_EQ(keyDisplayName(186), QStringLiteral(";"));
        EXPECT_EQ(keyDisplayName(222), QStringLiteral("'"));
        EXPECT_EQ(keyDisplayName(219), QStringLiteral("["));
    } else {
        EXPECT_EQ(keyDisplayName(186), QStringLiteral("Semicolon"));
    }
}

TEST(Gamepads, EachNameOnce) {
    testRoot();
    // SDL reads this variable as a hint that switches off its HIDAPI joystick drivers; it is set
    // before the first gamepad call of this test.
    qputenv("SDL_JOYSTICK_HIDAPI", "0");
    const QStringList before = gamepadNames();
    const auto one = host::gamepad::AttachVirtualGamepad("Test Pad");
    const auto two = host::gamepad::AttachVirtualGamepad("Test Pad");
    const auto three = host::gamepad::AttachVirtualGamepad("Other Pad");
    ASSERT_NE(one, 0u);
    ASSERT_NE(two, 0u);
    ASSERT_NE(three, 0u);
    // Two pads share a name but it is listed once, and new names follow those already present in
    // the order of attachment.
    EXPECT_EQ(gamepadNames(), (before + QStringList{"Test Pad", "Other Pad"}));
    EXPECT_TRUE(host::gamepad::DetachVirtualGamepad(one));
    EXPECT_TRUE(host::gamepad::DetachVirtualGamepad(two));
    EXPECT_TRUE(host::gamepad::DetachVirtualGamepad(three));
    EXPECT_EQ(gamepadNames(), before);
}
