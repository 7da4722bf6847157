#pragma once

// The matchmaking server's regions and their names.

#include <QList>
#include <QPair>
#include <QString>

// The matchmaking server's regions: (code, display name), in their fixed order.
const QList<QPair<QString, QString>>& regionList();
// The display name of a code, or the code itself when it is not a region (case-sensitive).
QString regionName(const QString& code);
