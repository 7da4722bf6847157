#pragma once

// The player's texts about what blocks a game from outside: security programs and Smart App
// Control, and a game folder the player cannot write.

#include <QString>

// What to tell the player when a security program may have removed or blocked a file.
QString antivirusBlockedText(const QString& fileName);

// The explanation of Smart App Control; `blocked` says whether it blocked a start just now.
QString smartAppControlMessage(bool blocked);

// What to do about a game folder the player has no right to write.
QString notWritableAdvice();
