#pragma once

// A tool tip from outside text (server names, titles): escaped and marked as rich text, so Qt
// never reads markup in it and line breaks stay breaks.

#include <QString>

QString escapedToolTip(const QString& plainText);
