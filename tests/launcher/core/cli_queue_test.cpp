// Two whole launcher processes play a ranked set against the stand-in server, driven only by
// their command lines; the runtimes are fake ones that play each match over the server's route.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/fixtures/server/qt_wait.h"
#include "tests/launcher/core/cli_launchers.h"

namespace {

// Both launchers are started before anything is waited for, because each needs the other in the
// queue as its opponent.
TEST_F(CliTest, TwoLaunchersPlayARankedSetFromTheCommandLine) {
    for (const char* name : {"ann", "bo"}) {
        start(name, {QStringLiteral("--queue"), QStringLiteral("ranked"), QStringLiteral("--mode"),
                     QStringLiteral("quorl"), QStringLiteral("--character"), QStringLiteral("b07"),
                     QStringLiteral("--auto-accept"), QStringLiteral("0")});
    }
    // The result is kept and checked inside the loop below, so a timeout is reported together with
    // each launcher's log.
    const bool over = waitForAll(QStringLiteral("cli: series over"), 200000);
    for (const Launcher& launcher : launchers) {
        const QString log = launcher.log();
        SCOPED_TRACE(launcher.name.toStdString() + " log:\n" + log.toStdString());
        EXPECT_TRUE(over);
        EXPECT_TRUE(log.contains(QStringLiteral("cli: signing in as ") + launcher.name));
        EXPECT_TRUE(log.contains(QStringLiteral("cli: queueing ranked tqb quorl")));
        // Fighters are picked in the game by default: the one given is not sent.
        EXPECT_TRUE(log.contains(
            QStringLiteral("The fighter \"b07\" is not used: fighters are picked in the game.")));
        EXPECT_GE(log.count(QStringLiteral("acknowledged by the server")), 2) << "a set of games";
        // The password reaches the launcher through its environment; this makes sure that its
        // value, such as pass-ann, is not copied into the log.
        EXPECT_FALSE(log.contains(QStringLiteral("pass-") + launcher.name));
    }
}

// A mode or fighter the game does not have is refused by name, never replaced by another.
TEST_F(CliTest, AnUnknownModeOrFighterIsRefusedByName) {
    // Each case pairs the extra options with the exact line expected in the log. The second case
    // names a mode that exists, so the refusal must come from the fighter.
    const std::pair<QStringList, QString> cases[] = {
        {{QStringLiteral("--mode"), QStringLiteral("versus")},
         QStringLiteral("Brevane has no mode \"versus\": not searching.")},
        {{QStringLiteral("--mode"), QStringLiteral("quorl"), QStringLiteral("--character"),
          QStringLiteral("z99")},
         QStringLiteral("Brevane Quorl has no fighter \"z99\": not searching.")},
    };
    for (const auto& [more, line] : cases) {
        Launcher& launcher =
            start("cy", QStringList{QStringLiteral("--queue"), QStringLiteral("casual")} + more);
        EXPECT_TRUE(waitUntil([&] { return launcher.log().contains(line); }, 30000))
            << launcher.log().toStdString();
        // Checked only after the refusal has been logged; an earlier look could pass simply
        // because the launcher had not got that far.
        EXPECT_FALSE(launcher.log().contains(QStringLiteral("Searching")))
            << launcher.log().toStdString();
        // Stops this launcher before the next case signs in with the same account, and makes the
        // reference above invalid, so it must stay the last step. The server keeps running for the
        // next case.
        launchers.clear();
    }
}

TEST_F(CliTest, AMissingPasswordVariableSignsNobodyIn) {
    // start() already passes --password-env PW_ANN, and this later option has to win over it. The
    // test relies on PW_NONE being absent from the environment it runs in, since launchers inherit
    // that.
    Launcher& launcher =
        start("ann", {QStringLiteral("--password-env"), QStringLiteral("PW_NONE")});
    EXPECT_TRUE(waitUntil(
        [&] {
            return launcher.log().contains(
                QStringLiteral("cli: PW_NONE is not set; not signing in"));
        },
        20000))
        << launcher.log().toStdString();
    // The expected line ends in "not signing in", but does not contain this text, because here
    // "signing" follows "cli: " directly.
    EXPECT_FALSE(launcher.log().contains(QStringLiteral("cli: signing in")));
}

TEST_F(CliTest, TheLobbyDialogAndTheLeaderboardArePictured) {
    QTemporaryDir snaps;
    Launcher& launcher = start("ann", {QStringLiteral("--page"), QStringLiteral("lobby"),
                                       QStringLiteral("--snap-dir"), snaps.path()});
    const QDir folder(snaps.path());
    // The pictures may appear one after another, so the folder is asked again at each poll until
    // all four are there. Only their presence is checked, not what they show.
    EXPECT_TRUE(waitUntil(
        [&] {
            return folder.exists(QStringLiteral("create-lobby.png")) &&
                   folder.exists(QStringLiteral("create-lobby-practice.png")) &&
                   folder.exists(QStringLiteral("leaderboard-elo.png")) &&
                   folder.exists(QStringLiteral("leaderboard-respect.png"));
        },
        30000))
        << launcher.log().toStdString();
}

} // namespace
