#pragma once

#include <QString>

// A tool tip from outside text (server names, titles): escaped and marked as rich text, so Qt
// never reads markup in it and line breaks stay breaks.
QString escapedToolTip(const QString& plainText);
