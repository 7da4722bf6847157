#pragma once

// The launcher's start: command line, console modes, settings, single instance, catalogue, look
// and then the window `makeWindow` builds, until it closes. The exit code of the program.

#include <QWidget>

#include <functional>
#include <memory>

#include "launcher/core/launch_options.h"

using WindowFactory = std::function<std::unique_ptr<QWidget>(const LaunchOptions& options)>;
int runLauncher(int argc, char** argv, const WindowFactory& makeWindow);
