#pragma once

#include <QString>

// controls.toml in the settings folder: written by the launcher, read by every runtime.
QString controlsFilePath();
