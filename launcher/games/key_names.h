#pragma once

// Keys of the controls file: Windows virtual-key codes (1 to 254), written by name.

#include <QString>

// The code a key name stands for, or 0 when it names no key.
int keyCodeFromName(const QString& text);

// The name under which a code is written to the controls file.
QString keyFileName(int code);

// The name the launcher shows for a code; OEM keys are named by the keyboard layout when a
// display is open.
QString keyDisplayName(int code);
