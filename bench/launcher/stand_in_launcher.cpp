// The launcher's start-up showing the stand-in window: the peer of the cold-start benchmark.
#include <memory>

#include "bench/launcher/stand_in_window.h"
#include "launcher/core/launcher_run.h"

int main(int argc, char** argv) {
    return runLauncher(argc, argv, [](const LaunchOptions& options) {
        return std::make_unique<StandInWindow>(options);
    });
}
