#pragma once

// Text from outside (the server, a disc image) made safe for one log line: it cannot forge
// lines or hide in control characters, and it cannot flood the line.

#include <QString>

inline constexpr int LOG_FIELD_CHARS = 512;

// `text` with control characters written as escapes (\n, \r, \t, \xNN, \u{NNNN}) and cut after
// LOG_FIELD_CHARS characters (marked by a trailing "…").
QString logField(const QString& text);
