#pragma once

// A title as one word of a start line: trimmed, lower case, letters a-z and digits kept, each run
// of blanks and "-" one "-" (never first or last), everything else dropped.

#include <QString>

QString rankWordOf(const QString& title);
