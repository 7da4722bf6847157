#pragma once

// A runtime's status line read: its first word and its key=value fields.

#include <QMap>
#include <QString>

// The key=value words of a runtime status line after its first word; a word without "=" or
// starting with "=" is ignored, and a later key replaces an earlier one.
QMap<QString, QString> parseStatusFields(const QString& line);

// The first word of a status line: the text before its first blank, empty for an empty line.
QString statusWordOf(const QString& line);
