/*
 * Hands runLauncher a factory, so the window is built after its start-up checks.
 */
#include <memory>

#include "launcher/core/launcher_run.h"
#include "launcher/core/main_window.h"

int main(int argc, char** argv) {
    return runLauncher(argc, argv, [](const LaunchOptions& options) {
        return std::make_unique<MainWindow>(options);
    });
}
