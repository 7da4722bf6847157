#pragma once

#include <QByteArray>
#include <QString>

// Replaces the target's content so that a reader sees the old or the new content, never a part.
// Retries every 5 ms while another process holds the target, up to timeoutMs.
bool writeFileAtomic(const QString& path, const QByteArray& data, QString* errorText = nullptr,
                     int timeoutMs = 1000);

// Reads a file that another process may be rewriting; opened tells whether it could be opened.
QByteArray readFileShared(const QString& path, bool* opened = nullptr);
