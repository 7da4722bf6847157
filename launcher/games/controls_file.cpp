#include "launcher/games/controls_file.h"

#include <QDir>

#include "launcher/core/settings.h"

QString controlsFilePath() {
    return QDir(settings::dir()).filePath(QStringLiteral("controls.toml"));
}
