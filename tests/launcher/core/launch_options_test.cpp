/*
 * Checks how command-line text becomes a LaunchOptions record. Three tests stay in-process:
 * parse() registers the options, parses a list and reads the record back. The help test instead
 * starts the built launcher from the folder in BRUX_TEST_BIN and compares the names it prints, in
 * order, with OPTION_ORDER.
 */
#include <QCommandLineParser>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "launcher/core/launch_options.h"

namespace {

// The parser takes the first argument for the program's name, so one is put in front; without it
// the first option would be skipped. parse() reports a bad option by returning false, where
// process() would end the test program.
LaunchOptions parse(QStringList args) {
    QCommandLineParser parser;
    addLaunchOptions(parser);
    args.prepend(QStringLiteral("BRUXLauncher"));
    EXPECT_TRUE(parser.parse(args)) << parser.errorText().toStdString();
    return readLaunchOptions(parser);
}

// A new option has to be entered here at its place in the help, and the count at the end of the
// help test raised with it.
const QStringList OPTION_ORDER = {"config",        "server",       "fingerprint",
                                  "user",          "password-env", "register",
                                  "queue",         "game",         "mode",
                                  "character",     "page",         "auto-accept",
                                  "cancel-search", "local-test",   "extract",
                                  "lobby",         "lobby-name",   "lobby-code-file",
                                  "lobby-matches", "leave-lobby",  "leave-lobby-in-match",
                                  "koth",          "rate",         "snap-dir",
                                  "upnp-probe",    "rematches",    "rematch-choice",
                                  "leave-series",  "solo",         "practice",
                                  "search-again",  "death-traps",  "updated",
                                  "auto-update",   "jukebox",      "jukebox-set",
                                  "jukebox-loops"};

} // namespace

TEST(LaunchOptions, AbsentOptionsKeepTheRecordDefaults) {
    const LaunchOptions o = parse({});
    EXPECT_EQ(o.passwordEnv, "BRUX_DEV_PASSWORD");
    // Absent is -1 here because 0 can come from a given value.
    EXPECT_EQ(o.autoAcceptSeconds, -1);
    EXPECT_EQ(o.cancelSearchSeconds, -1);
    EXPECT_EQ(o.lobbyMatches, 1);
    // A given value is raised to at least 1, so 0 can only mean that the option is absent; the
    // same holds for rate.
    EXPECT_EQ(o.leaveLobbyInMatchSeconds, 0);
    EXPECT_EQ(o.rate, 0);
    EXPECT_EQ(o.rematches, 0);
    EXPECT_TRUE(o.rematchChoices.isEmpty());
    EXPECT_FALSE(o.koth || o.localTest || o.registerAccount || o.autoUpdate);
}

TEST(LaunchOptions, ValuesAreBounded) {
    const struct {
        QStringList args;
        // The member pointer lets a row name the field it checks, so one loop serves all int
        // options.
        int LaunchOptions::*field;
        int expected;
    } cases[] = {
        {{"--lobby-matches", "0"}, &LaunchOptions::lobbyMatches, 1},
        {{"--leave-lobby-in-match", "0"}, &LaunchOptions::leaveLobbyInMatchSeconds, 1},
        {{"--rate", "15"}, &LaunchOptions::rate, 10},
        {{"--rate", "0"}, &LaunchOptions::rate, 1},
        {{"--rate", "7"}, &LaunchOptions::rate, 7},
        {{"--rematches", "-3"}, &LaunchOptions::rematches, 0},
        {{"--cancel-search", "-5"}, &LaunchOptions::cancelSearchSeconds, 0},
        {{"--auto-accept", "soon"}, &LaunchOptions::autoAcceptSeconds, 0},
        {{"--auto-accept", "4"}, &LaunchOptions::autoAcceptSeconds, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.args).*c.field, c.expected) << c.args.join(' ').toStdString();
    }
}

TEST(LaunchOptions, TextsListsAndFlags) {
    const LaunchOptions o =
        parse({"--rematch-choice", "select,,rematch", "--password-env", "", "--practice", "off",
               "--koth", "--game", "tqn", "--updated", "1.0.8", "--lobby", "host"});
    // The empty entry between the two commas is dropped: three parts give two choices.
    EXPECT_EQ(o.rematchChoices, QStringList({"select", "rematch"}));
    // A given empty value replaces the default name; it does not count as absent.
    EXPECT_EQ(o.passwordEnv, "");
    EXPECT_EQ(o.practice, "off");
    EXPECT_TRUE(o.koth);
    EXPECT_EQ(o.game, "tqn");
    EXPECT_EQ(o.updatedFrom, "1.0.8");
    EXPECT_EQ(o.lobby, "host");
}

TEST(LaunchOptions, HelpListsTheOptionsInOrder) {
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    launcher.setProcessEnvironment(env);
    launcher.start(qEnvironmentVariable("BRUX_TEST_BIN") + "/BRUXLauncher", {"--help"});
    ASSERT_TRUE(launcher.waitForFinished(20000));
    EXPECT_EQ(launcher.exitCode(), 0);
    const QString help = QString::fromUtf8(launcher.readAllStandardOutput());
    EXPECT_TRUE(help.contains("BRUX Rodado launcher"));
    QStringList listed;
    // With MultilineOption ^ matches at each line's start. A line that begins with a short form,
    // such as "-h, --help", does not match, as only blanks may stand before the two dashes.
    const QRegularExpression option(QStringLiteral(R"(^\s+--([a-z-]+))"),
                                    QRegularExpression::MultilineOption);
    for (auto it = option.globalMatch(help); it.hasNext();) {
        const QString name = it.next().captured(1);
        // These belong to the parser's built-in help and version options, not to the launcher's
        // own.
        if (name != "help" && name != "help-all" && name != "version") {
            listed << name;
        }
    }
    EXPECT_EQ(listed, OPTION_ORDER);
    EXPECT_EQ(listed.size(), 37);
}
