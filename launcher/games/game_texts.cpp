/*
 * Puts together the player's texts from translated pieces at the moment of the call, so they
 * follow the translators installed by then. These are free functions with no tr() of their own,
 * which is why each piece names its translation context.
 */
#include "launcher/games/game_texts.h"

#include <QCoreApplication>

QString antivirusBlockedText(const QString& fileName) {
    // Context and source text together are the lookup key, so changing either loses the existing
    // translations. One arg call fills both places marked %1.
    return QCoreApplication::translate(
               "GameProcess",
               "Windows Security (or another antivirus) may have blocked or removed %1. That is a "
               "false alarm: a new release's files, and the game code each PC builds for itself, "
               "are new to it. Open Windows Security > Virus & threat protection > Protection "
               "history, pick the entry for %1 and choose Actions > Restore (or Allow on device), "
               "then try again.")
        .arg(fileName);
}

QString smartAppControlMessage(bool blocked) {
    // Only this opening sentence depends on `blocked`; the explanation after it is the same in
    // both cases.
    const QString first =
        blocked
            ? QCoreApplication::translate("GameProcess",
                                          "Windows' Smart App Control blocked the game.")
            : QCoreApplication::translate(
                  "GameProcess", "Windows' Smart App Control is on, and it will block the games.");
    // The space is added here, so translators need not keep one at either end.
    return first + QLatin1Char(' ') +
           QCoreApplication::translate(
               "GameProcess",
               "It only runs programs signed by a publisher it knows, and these games can never "
               "be: every PC builds its own copy of the game's code from its own disc. To play, "
               "switch it off in Windows Security > App & browser control > Smart App Control "
               "settings. (On some versions of Windows 11 it can only be switched back on by "
               "resetting Windows.)");
}

QString notWritableAdvice() {
    return QCoreApplication::translate(
        "GameProcess",
        "Choose a game folder of your own: in Settings, GAME FOLDERS, set the game's Executable "
        "to a place in a folder you own (the game's files go beside it), or install BRUX Rodado "
        "into a folder you own.");
}
